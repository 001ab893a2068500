// The console's core, without any widget: service control, the event loop that drains the link
// library, the event display and daily log, the timers, the bridge. The window and --headless are
// thin views over it.
#pragma once

#include "bridge/routing.h"
#include "bridge/tables.h"
#include "common/eventlog.h"
#include "common/timetext.h"
#include "console/logwriter.h"
#include "console/loopwatch.h"
#include "console/views.h"
#include "platform/hostwindow.h"
#include "platform/library.h"

#include <QObject>
#include <QString>
#include <QTimer>
#include <functional>
#include <memory>
#include <vector>

namespace dcrelay {

// Why the console cannot serve; dcrelay --headless exits with this code (documented in --help).
enum class StartFailure {
    Home = 2,     // the home folder does not exist
    Settings = 3, // no SysConf.ini, no Service_Port, a Service_Port that is no port, or one of the
                  // console's files that is no regular file of a sane size
    Library = 4,  // libdtulink.so or one of its functions is missing
    Service = 5,  // the service did not start (the port is taken)
    Ports = 6,    // the virtual ports could not be created (another console holds them)
    HomeInUse = 7, // another console runs on the home (both modes; main.cpp)
};

// The DTU service as a status display shows it.
struct ServiceState {
    bool running = false;
    bool tcp = false;   // the transport of the last good start
    uint16_t port = 0;  // the port of the last good start; 0 before one
    int64_t since = 0;  // UTC seconds when it last started or stopped; 0 before either
};

class Console : public QObject {
    Q_OBJECT
public:
    struct Options {
        QString home;       // SysConf.ini, the two data files and data/ live here
        QString portsDir;   // where the COMn links are published (default <home>/ports)
        QString libraryDir; // where libdtulink.so is loaded from (default: the program's folder)
        UtcClock clock;     // default: the system clock
    };

    explicit Console(Options options, QObject *parent = nullptr);
    ~Console() override;

    // The window load: loads the tables, resets view_mode and the binding, arms Timer1 (which
    // starts the service, then arms Timer2 for the ports) and the clock.
    void load();

    // Commands of the menu and toolbar. Close_Prog, addtext, Display_DebugInfo and Write_MsgLog keep
    // the names the operators' documents use for them, as do the timers below.
    void startService();
    void stopService();
    // Asks "确定要退出吗？" when `ask`; on Yes stops a running service, removes the ports, logs
    // ", Data Center Closed" and ends 100 ms later (finished()).
    void quit(bool ask = true);
    // The same without the question, stopping unconditionally.
    void Close_Prog();

    // Appends a line to the information box.
    void addtext(const QString &text);
    // Shows the line when the debug box is ticked, and logs it always.
    void Display_DebugInfo(const QString &text);
    void Write_MsgLog(const QString &text);
    // The window: the box's lines as bytes (UTF-8), on this thread, in place of textAdded.
    using LineSink = std::function<void(QByteArrayView line)>;
    void setLineSink(LineSink sink) { lineSink_ = std::move(sink); }
    // Headless: the box's lines go to `fd` (stdout), in place of textAdded, from the log's writer
    // thread in the order they came. Before load(). At the end what is still buffered for `fd`
    // gets kPrintDrainMs to go out: a stalled reader does not hold the exit longer.
    void setPrintFd(int fd) { writer_.setPrintFd(fd); }
    static constexpr int kPrintDrainMs = 500;
    // A line for `fd` only, after the lines before it (headless's first line, the home).
    void printLine(QByteArrayView line);
    // Writes every line given so far to the daily log (and prints them) before it returns; the
    // drain and the event loop hand their lines to the writer by themselves, without waiting.
    void flushLog();
    // The service lines (", Data Center Restart Ok", "... Restart Fail", "... Closed") are shown
    // as well as logged: headless, whose stdout is the journal, shows everything the log gets.
    void setShowServiceLines(bool on) { showServiceLines_ = on; }
    // chkHexShow.
    void setShowDebug(bool on) { showDebug_ = on; }
    // The local date and time now, as event lines show it.
    QString nowText() const { return cachedTimeText(clock_()); }
    // The console's clock (UTC seconds).
    const UtcClock &clock() const { return clock_; }
    // timeText(utcSeconds), worked out once per second: every event line carries one.
    QString cachedTimeText(int64_t utcSeconds) const;

    // Takes every item the library holds (within a time budget) and dispatches each.
    void drain();
    // Sends user data to a DTU (do_send_user_data); every sender of user data goes here, so that
    // userDataSent tells of each.
    int32_t sendUserData(const char *dtuId, const uint8_t *bytes, int32_t count);
    // Daily log batches that could not be written since start.
    uint64_t logWriteFailures() const { return writer_.failures(); }

    // What a parameter query reply (0x0B) or update reply (0x0D) does. It runs inside the drain:
    // it must not wait (post boxes with postMessage). The default is postParamReplyBox.
    using ParamReplyHandler = std::function<void(const data_record &rec)>;
    // An empty function restores the default.
    void setParamReplyHandler(ParamReplyHandler handler) { paramReply_ = std::move(handler); }
    // Posts "参数查询已完成!!!" for 0x0B, " 参数设置成功!!!" for 0x0D (title "提示").
    static void postParamReplyBox(uint8_t itemType);

    bool running() const { return running_; }
    const ServiceState &serviceState() const { return state_; }
    // A drain is under way: views may collect lines and show them at drained().
    bool draining() const { return draining_; }
    const QString &home() const { return options_.home; }
    BridgeTables &tables() { return tables_; }
    Views &views() { return views_; }
    Bridge &bridge() { return *bridge_; }
    DtuLibrary &library() { return lib_; }
    HostWindow &hostWindow() { return host_; }
    // The timers, to be looked at (the refresh poll, the drain's fallback, the clock panel's tick).
    const QTimer &timerRefresh() const { return TimerRefresh; }
    const QTimer &timerNotMsg() const { return TimerNotMsg; }
    const QTimer &timerNowTime() const { return TimerNowTime; }
    // Starts or stops the clock panel's tick (clockTicked).
    void setClockRunning(bool on);

    // The message number of work mode 2's notification.
    static constexpr uint32_t kNotifyMsg = 0x0400 + 1;
    // A drain hands control back to the event loop after this long (milliseconds).
    static constexpr int kDrainBudgetMs = 20;
    // The on-line list is rebuilt at most this often while DTUs come and go (milliseconds).
    static constexpr int kOnlineRebuildMs = 100;

signals:
    // A line for the information box (addtext).
    void textAdded(const QString &text);
    // The start command or the port creation failed in a way that leaves nothing served; `detail`
    // names the path or port and the system's error.
    void startFailed(dcrelay::StartFailure why, const QString &detail);
    // Something the operator must know that is no event line (the daily log failing or working
    // again); the window shows it in the information box, headless on stderr.
    void problemReported(const QString &text);
    // The service went into the running (true) or stopped state.
    void runningChanged(bool running);
    // The same with what a status display shows: emitted right after runningChanged.
    void serviceStateChanged(const dcrelay::ServiceState &state);
    // A line the operator sees, as the information box (or headless stdout) shows it.
    void lineShown(const QString &line);
    // The virtual ports of the table are published (`count` of them, 0 for an empty table).
    void portsCreated(int count);
    // The quit path has begun: the service stops, the ports go, the program ends.
    void quitStarted();
    // TimerNowTime's tick: the clock panel's text.
    void clockTicked(const QString &text);
    // The window load is done: the tables are loaded and the tree can be built.
    void loaded();
    // A drain has ended (its lines are handed to the log's writer).
    void drained();
    // The refresh poll has run: DTUs silent too long were told to log off.
    void polled();
    // The Ext timer fired: the program ends now.
    void finished();
    // The drain read a record (every item type), before the console handles it.
    void recordRead(const data_record &record);
    // User data went to a DTU (11 identifier bytes): do_send_user_data took `count` bytes.
    void userDataSent(const char *dtuId, int32_t count);
    // Lines went to the daily log (emitted only while something is connected), once per write of
    // the log, soon after it: `bytes` holds them back to back, line i ending at ends[i].
    void linesLogged(const QByteArray &bytes, const std::vector<qsizetype> &ends);

private:
    intptr_t hostProc(uint32_t msg, intptr_t wparam, intptr_t lparam);
    void setRunning(bool on);
    void scheduleDrain();
    // Each pass of the loop that may read DTUs or judge them: tells the views after a stall.
    void notePass();
    void dispatch(const data_record &rec);
    void onUserData(const data_record &rec);
    void onRegister(const data_record &rec);
    void onLogOff(const data_record &rec);
    void onParamReply(const data_record &rec);
    void onDuplicateId(const data_record &rec);
    void onForeignId(const data_record &rec);
    void onAddressFull(const data_record &rec);
    // The line of a packet record: made by the writer, unless this thread shows it.
    void packetLine(LogWriter::Packet what, const data_record &rec);
    // The record's identifier escaped, and its receive time as text: for lines made here.
    QByteArray idText(const data_record &rec) const;
    void endProgram();
    // A line the operator sees: to stdout, the line sink or textAdded, and lineShown.
    void show(QByteArrayView line, const QString *text = nullptr);
    void Display_DebugInfo(QByteArrayView line);
    // The writer's time for the lines that follow: read once per drain, else per line.
    void stamp();
    // The batch to the writer at the end of this loop pass (inside a drain, at its end).
    void scheduleLogFlush();
    // Hands the lines given so far to the writer, without waiting.
    void submitLog();
    // Emits what the writer has told: problemReported, linesLogged.
    void takeWriterNews();
    const QByteArray &cachedTimeBytes(int64_t utcSeconds);
    // A user-data record's receive time as the bridge takes it, made once a second: valid until
    // the next record.
    const QString &receiveTimeText(int64_t utcSeconds);
    void createPorts();
    // The event line ending with `what` made now, to the daily log (and shown when setShowServiceLines).
    void serviceLine(const char *what);
    void connectNotify(const QMetaMethod &signal) override;
    void disconnectNotify(const QMetaMethod &signal) override;

    Options options_;
    UtcClock clock_;
    LogWriter writer_;
    DtuLibrary lib_;
    HostWindow host_;
    BridgeTables tables_;
    QString tablesProblem_; // why a table file could not be loaded (loadTables)
    Views views_;
    Bridge *bridge_ = nullptr;
    ParamReplyHandler paramReply_;
    LineSink lineSink_;

    // The names the operators' documents use: Timer1 starts the service, Timer2 makes the ports, Ext ends.
    QTimer Timer1, Timer2, TimerNotMsg, TimerRefresh, TimerNowTime, Ext;
    QTimer drainTimer_;       // zero-delay: the drain after a notification
    QTimer logTimer_;         // zero-delay: the log's batch at the end of this loop pass
    QTimer onlineTimer_;      // one rebuild of the on-line list for the drains of a burst
    LoopWatch loopWatch_;
    bool running_ = false;
    ServiceState state_;
    bool homeMissing_ = false; // the start found no home folder
    bool showDebug_ = false;
    bool showServiceLines_ = false;
    bool lineShownTaken_ = false;   // lineShown has a receiver
    bool linesLoggedTaken_ = false; // linesLogged has a receiver: the writer gives the lines back
    bool recordReadTaken_ = false;  // recordRead has a receiver
    bool draining_ = false;   // a nested event loop inside a drain must not start another one
    bool drainAgain_ = false; // a drain was asked for while one ran
    bool drainDue_ = false;   // notified inside the hook: the drain follows the hook's return
    int64_t pending_ = 0;     // items queued since the last drain (one notification each)
    bool onlineStale_ = false; // a registration or log-off came in view 0: rebuild after the drain
    mutable int64_t textSecond_[2] = {-1, -1}; // the last two seconds shown (receive time, now)
    mutable QString text_[2];
    int64_t bytesSecond_ = -1; // the receive time of the last item, as bytes
    QByteArray bytesText_;
    int64_t receiveSecond_ = -1; // receiveTimeText's
    QString receiveText_;

    using Handler = void (Console::*)(const data_record &);
    struct Dispatch {
        uint8_t item_type;
        Handler handler;
    };
    static const Dispatch kDispatch[];
};

} // namespace dcrelay
