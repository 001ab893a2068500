#include "console/console.h"

#include "console/logretention.h"
#include "common/home.h"
#include "common/printable.h"
#include "common/settings.h"
#include "platform/msgbox.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QMetaMethod>
#include <QFile>
#include <QMetaMethod>
#include <algorithm>
#include <climits>
#include <cerrno>
#include <cstring>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace dcrelay {

const Console::Dispatch Console::kDispatch[] = {
    {0x09, &Console::onUserData},        {0x01, &Console::onRegister},       {0x02, &Console::onLogOff},
    {0x0B, &Console::onParamReply},      {0x0D, &Console::onParamReply},
    {DTULINK_ITEM_DUPLICATE_ID, &Console::onDuplicateId},
    {DTULINK_ITEM_FOREIGN_ID, &Console::onForeignId},    {DTULINK_ITEM_ADDRESS_FULL, &Console::onAddressFull},
};

namespace {

const QString kTitleInfo = QStringLiteral("提示");

QString systemError(int error) { return QString::fromLocal8Bit(std::strerror(error)); }

// Why the service could not take `port`: the library says only that it failed, so ask the system.
QString bindError(bool tcp, int port)
{
    const int fd = ::socket(AF_INET, (tcp ? SOCK_STREAM : SOCK_DGRAM) | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return systemError(errno);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(uint16_t(port));
    const int rc = ::bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a);
    const int error = errno;
    ::close(fd);
    return rc == 0 ? QStringLiteral("the library could not start the service") : systemError(error);
}

} // namespace

Console::Console(Options options, QObject *parent)
    : QObject(parent), options_(std::move(options)), clock_(options_.clock ? options_.clock : UtcClock(systemUtcSeconds)),
      writer_(options_.home), views_(lib_, tables_, clock_)
{
    if (options_.portsDir.isEmpty())
        options_.portsDir = QDir(options_.home).filePath(QStringLiteral("ports"));
    if (options_.libraryDir.isEmpty())
        options_.libraryDir = QCoreApplication::applicationDirPath();

    bridge_ = new Bridge(
        tables_, options_.portsDir,
        [this](const char *id, const uint8_t *bytes, int32_t count) {
            return sendUserData(id, bytes, count);
        },
        [this](const QString &line) { Display_DebugInfo(line); }, [this] { return nowText(); }, this);
    // Told on the writer's thread: said on this one.
    writer_.onNews = [this] { QMetaObject::invokeMethod(this, &Console::takeWriterNews, Qt::QueuedConnection); };
    // A frame's lines are handed to the writer as the pass that routed it ends, not one loop turn later.
    connect(bridge_, &Bridge::frameRouted, this, [this] {
        if (!draining_)
            submitLog();
    });

    host_.setProc([this](uint32_t msg, intptr_t w, intptr_t l) { return hostProc(msg, w, l); });
    // Out of the library's hook again: drain what it queued at once rather than one loop turn later.
    connect(&host_, &HostWindow::socketEventsHandled, this, [this] {
        if (drainDue_ || drainTimer_.isActive()) {
            drainDue_ = false;
            drainTimer_.stop();
            drain();
        }
    });

    for (QTimer *t : {&Timer1, &Timer2, &Ext, &drainTimer_, &logTimer_, &onlineTimer_})
        t->setSingleShot(true);
    onlineTimer_.setInterval(kOnlineRebuildMs);
    connect(&onlineTimer_, &QTimer::timeout, this, [this] {
        if (views_.view_mode == 0 && running_)
            views_.OnLine_Module();
    });
    logTimer_.setInterval(0);
    connect(&logTimer_, &QTimer::timeout, this, &Console::submitLog);
    Timer1.setInterval(100);
    Timer2.setInterval(1000);
    Ext.setInterval(100);
    drainTimer_.setInterval(0);
    TimerNotMsg.setInterval(100);
    TimerNowTime.setInterval(1000);

    connect(&Timer1, &QTimer::timeout, this, [this] {
        startService();
        Timer2.start();
    });
    connect(&Timer2, &QTimer::timeout, this, &Console::createPorts);
    connect(&TimerNotMsg, &QTimer::timeout, this, &Console::drain); // fallback to the notification
    connect(&drainTimer_, &QTimer::timeout, this, &Console::drain);
    // A late tick after a stall must not find every DTU silent before their waiting packets are read.
    connect(&TimerRefresh, &QTimer::timeout, this, [this] {
        notePass();
        views_.pollusertable();
        emit polled();
    });
    connect(&TimerNowTime, &QTimer::timeout, this, [this] { emit clockTicked(nowText()); });
    connect(&Ext, &QTimer::timeout, this, &Console::endProgram);
}

Console::~Console()
{
    // A console torn down without quit (tests) still hands the window back to itself.
    if (running_ && lib_.isLoaded())
        lib_.stop_net_service(0);
    delete bridge_;
    bridge_ = nullptr;
    // Every line is written before the program ends.
    writer_.sync(false);
    writer_.stop(writer_.printing() ? kPrintDrainMs : 0);
}

void Console::load()
{
    TimerNowTime.start();
    removeStaleTemporaries(options_.home, {QLatin1String(kSettingsFile), QLatin1String(kPortsFile),
                                           QLatin1String(kModulesFile)});
    startLogRetention(this, options_.home, clock_, [this](const QString &text) { addtext(text); });
    tablesProblem_ = loadTables(tables_, options_.home); // said by the start it keeps from serving
    bridge_->removeStaleLinks();
    views_.view_mode = 0;
    bridge_->setDebugBinding(DebugBinding{});
    emit loaded();
    Timer1.start();
}

void Console::addtext(const QString &text)
{
    show(text.toUtf8(), &text);
}

void Console::printLine(QByteArrayView line)
{
    stamp();
    writer_.text(line, LogWriter::Print);
    scheduleLogFlush();
}

void Console::show(QByteArrayView line, const QString *text)
{
    if (writer_.printing() || lineSink_) {
        if (writer_.printing())
            printLine(line); // from the writer, after the lines before it
        else
            lineSink_(line);
        // Every packet's line may come here: no text is made for nobody.
        if (lineShownTaken_)
            emit lineShown(text ? *text : QString::fromUtf8(line.data(), line.size()));
        return;
    }
    const QString made = text ? QString() : QString::fromUtf8(line.data(), line.size());
    emit textAdded(text ? *text : made);
    emit lineShown(text ? *text : made);
}

QString Console::cachedTimeText(int64_t utcSeconds) const
{
    for (int i = 0; i < 2; ++i)
        if (textSecond_[i] == utcSeconds)
            return text_[i];
    // Receive times and the clock alternate; keep both.
    textSecond_[1] = textSecond_[0];
    text_[1] = text_[0];
    textSecond_[0] = utcSeconds;
    text_[0] = timeText(utcSeconds);
    return text_[0];
}

const QString &Console::receiveTimeText(int64_t utcSeconds)
{
    if (utcSeconds != receiveSecond_) {
        receiveSecond_ = utcSeconds;
        receiveText_ = cachedTimeText(utcSeconds);
    }
    return receiveText_;
}

const QByteArray &Console::cachedTimeBytes(int64_t utcSeconds)
{
    if (utcSeconds != bytesSecond_) {
        bytesSecond_ = utcSeconds;
        bytesText_ = cachedTimeText(utcSeconds).toLatin1();
    }
    return bytesText_;
}

void Console::Display_DebugInfo(const QString &text)
{
    Display_DebugInfo(QByteArrayView(text.toUtf8()));
}

void Console::Display_DebugInfo(QByteArrayView line)
{
    stamp();
    if (showDebug_ && !writer_.printing())
        show(line);
    else if (showDebug_ && lineShownTaken_)
        emit lineShown(QString::fromUtf8(line.data(), line.size()));
    // Headless prints it from the writer, with the log's copy.
    writer_.text(line, LogWriter::Log | (showDebug_ && writer_.printing() ? LogWriter::Print : 0));
    scheduleLogFlush();
}

void Console::Write_MsgLog(const QString &text)
{
    stamp();
    writer_.text(text.toUtf8(), LogWriter::Log);
    // The service lines come from commands, one at a time: in the file at once.
    if (!draining_)
        flushLog();
}

void Console::stamp()
{
    // A drain reads the clock once, at its start.
    if (!draining_)
        writer_.setNow(clock_());
}

void Console::serviceLine(const char *what)
{
    const QString line = eventLine(nowText(), QLatin1String(what));
    if (showServiceLines_)
        addtext(line);
    Write_MsgLog(line);
}

void Console::connectNotify(const QMetaMethod &signal)
{
    // Looked at for every packet: kept in two flags rather than asked of the object each time.
    if (signal == QMetaMethod::fromSignal(&Console::lineShown))
        lineShownTaken_ = true;
    else if (signal == QMetaMethod::fromSignal(&Console::linesLogged))
        linesLoggedTaken_ = true;
    else if (signal == QMetaMethod::fromSignal(&Console::recordRead))
        recordReadTaken_ = true;
}

void Console::disconnectNotify(const QMetaMethod &signal)
{
    if (signal == QMetaMethod::fromSignal(&Console::lineShown))
        lineShownTaken_ = isSignalConnected(signal);
    else if (signal == QMetaMethod::fromSignal(&Console::linesLogged))
        linesLoggedTaken_ = isSignalConnected(signal);
    else if (signal == QMetaMethod::fromSignal(&Console::recordRead))
        recordReadTaken_ = isSignalConnected(signal);
}

int32_t Console::sendUserData(const char *dtuId, const uint8_t *bytes, int32_t count)
{
    if (!lib_.isLoaded())
        return -1;
    const int32_t rc = lib_.do_send_user_data(dtuId, bytes, count, 0);
    if (rc == 0)
        emit userDataSent(dtuId, count);
    return rc;
}

void Console::scheduleLogFlush()
{
    // Inside a drain the drain's end writes the batch.
    if (!draining_ && !logTimer_.isActive())
        logTimer_.start();
}

void Console::submitLog()
{
    logTimer_.stop();
    writer_.submit(linesLoggedTaken_);
}

void Console::flushLog()
{
    logTimer_.stop();
    writer_.sync(linesLoggedTaken_);
    takeWriterNews();
}

void Console::takeWriterNews()
{
    for (LogWriter::News &n : writer_.takeNews()) {
        if (!n.problem.isEmpty())
            emit problemReported(n.problem);
        else
            emit linesLogged(n.lines, n.ends);
    }
}

void Console::createPorts()
{
    bridge_->loadAccess(QDir(options_.home).filePath(QStringLiteral("SysConf.ini")));
    if (bridge_->createPorts()) {
        emit portsCreated(bridge_->portsServing());
        return;
    }
    // The box says which port; add where and why.
    QString detail = QStringLiteral("ports folder ") + options_.portsDir;
    if (!QDir().mkpath(options_.portsDir) || ::access(QFile::encodeName(options_.portsDir).constData(), W_OK) != 0)
        detail += QStringLiteral(": ") + systemError(errno);
    else
        detail += QStringLiteral(": a port of the table is held by another program");
    addtext(detail);
    emit startFailed(StartFailure::Ports, detail);
}

void Console::startService()
{
    if (running_)
        return;
    if (!QDir(options_.home).exists()) {
        const QString detail = options_.home + QStringLiteral(": ") + systemError(ENOENT);
        showMessage(QStringLiteral("无法获取当前执行目录 ") + detail, kTitleInfo);
        homeMissing_ = true;
        emit startFailed(StartFailure::Home, detail);
        return;
    }
    // A file that is not what it should be (a FIFO, a device, a directory) is named, never read.
    for (const QString &problem : {settingsProblem(options_.home), tablesProblem_}) {
        if (problem.isEmpty())
            continue;
        showMessage(QStringLiteral("无法读取文件 ") + problem, kTitleInfo);
        emit startFailed(StartFailure::Settings, problem);
        return;
    }
    const ServiceSettings s = readServiceSettings(options_.home);
    if (!s.configured()) {
        showMessage(QStringLiteral("服务参数未设置,请先设置好服务参数!"), kTitleInfo);
        emit startFailed(StartFailure::Settings, settingsPath(options_.home) + QStringLiteral(": no Service_Port"));
        return;
    }
    QString error;
    if (!lib_.load(options_.libraryDir, &error)) {
        showMessage(error, QStringLiteral("注意"), MsgIcon::Error);
        emit startFailed(StartFailure::Library, error);
        return;
    }
    const auto refuse = [this](const char *key, const QString &value, const char *why) {
        const QString detail = QLatin1String(key) + QStringLiteral("=\"") + value + QStringLiteral("\" ") +
                               QString::fromUtf8(why) + QStringLiteral(" (") + settingsPath(options_.home) +
                               QStringLiteral(")");
        showMessage(QStringLiteral("服务器启动失败: ") + detail, QStringLiteral("注意"), MsgIcon::Error);
        addtext(QStringLiteral("服务器启动失败"));
        serviceLine(", Data Center Restart Fail");
        emit startFailed(StartFailure::Settings, detail);
    };
    const int port = s.validPort();
    if (port == 0)
        return refuse("Service_Port", s.Service_Port, "不是1到65535之间的整数");
    // A typing error must not quietly serve the other transport.
    if (!s.knownType())
        return refuse("Service_Type", s.Service_Type, "不是UDP或TCP");
    bool defaulted = false;
    // Service_IP is only shown by the settings dialog: the service listens on every address.
    views_.loginTimeout = s.loginTimeoutSeconds(&defaulted);
    if (defaulted)
        postMessage(QStringLiteral("Login_Time_Interval=\"") + s.Login_Time_Interval +
                        QStringLiteral("\" 无效,按默认值3分钟处理"),
                    kTitleInfo);
    const int refresh = s.refreshSeconds(&defaulted);
    if (defaulted)
        postMessage(QStringLiteral("Refresh_Time_Interval=\"") + s.Refresh_Time_Interval +
                        QStringLiteral("\" 无效,按默认值30秒处理"),
                    kTitleInfo);
    const int perAddress = s.maxDtuPerAddress(&defaulted);
    if (defaulted)
        postMessage(QStringLiteral("Max_DTU_Per_Address=\"") + s.Max_DTU_Per_Address +
                        QStringLiteral("\" 无效,按默认值0(不限)处理"),
                    kTitleInfo);
    lib_.SetMaxDtuPerAddress(perAddress);

    // Work mode 2: every queued packet schedules a drain, so the ring stays nearly empty.
    lib_.SetWorkMode(DTULINK_MODE_NOTIFY);
    lib_.SelectProtocol(s.useTcp() ? DTULINK_TCP : DTULINK_UDP);
    char text[DTULINK_TEXT_LEN] = {};
    const int32_t rc = lib_.start_net_service(host_.window(), int32_t(kNotifyMsg), port, text);
    const QString libText = QString::fromUtf8(text, int(strnlen(text, sizeof text)));
    if (rc != 0) {
        addtext(QStringLiteral("服务器启动失败") + libText);
        serviceLine(", Data Center Restart Fail");
        // Nothing is served: show it stopped, so that the start command can be given again.
        setRunning(false);
        emit startFailed(StartFailure::Service, QStringLiteral("port %1/%2: ").arg(port).arg(s.useTcp() ? "TCP" : "UDP") +
                                             bindError(s.useTcp(), port));
        return;
    }
    addtext(libText);
    serviceLine(", Data Center Restart Ok");
    state_.tcp = s.useTcp();
    state_.port = uint16_t(port);
    TimerNotMsg.start();
    if (refresh > 0) {
        // QTimer counts in int milliseconds: a huge value typed into the file waits as long as it can.
        TimerRefresh.setInterval(int(std::min<int64_t>(int64_t(refresh) * 1000, INT_MAX)));
        TimerRefresh.start();
    }
    setRunning(true);
}

void Console::stopService()
{
    if (lib_.isLoaded()) {
        lib_.do_close_all_user2(0);
        lib_.stop_net_service(0);
    }
    TimerRefresh.stop();
    TimerNotMsg.stop();
    drainTimer_.stop();
    drainDue_ = false;
    onlineTimer_.stop();
    pending_ = 0;
    views_.list.clearRows();
    setRunning(false);
}

void Console::setRunning(bool on)
{
    if (on != state_.running)
        state_.since = clock_();
    running_ = on;
    state_.running = on;
    emit runningChanged(on);
    emit serviceStateChanged(state_);
}

void Console::quit(bool ask)
{
    if (ask && showMessage(QStringLiteral("确定要退出吗？"), QStringLiteral("确认"), MsgIcon::Question,
                           MsgButtons::YesNo) != MsgAnswer::Yes)
        return;
    emit quitStarted();
    // A quit in the first second (a signal at start-up) must not be followed by a start or new ports.
    Timer1.stop();
    Timer2.stop();
    if (running_)
        stopService();
    bridge_->removePorts();
    // Without a home nothing was opened, and nothing is closed.
    if (!homeMissing_)
        serviceLine(", Data Center Closed");
    flushLog();
    Ext.start();
}

void Console::Close_Prog()
{
    emit quitStarted();
    Timer1.stop();
    Timer2.stop();
    stopService();
    bridge_->removePorts();
    // Without a home nothing was opened, and nothing is closed.
    if (!homeMissing_)
        serviceLine(", Data Center Closed");
    flushLog();
    Ext.start();
}

void Console::setClockRunning(bool on)
{
    if (on)
        TimerNowTime.start();
    else
        TimerNowTime.stop();
}

void Console::endProgram()
{
    TimerNowTime.stop();
    emit finished();
}

intptr_t Console::hostProc(uint32_t msg, intptr_t, intptr_t)
{
    // Called from inside the library's socket handling: only note it, never read from here. The
    // hook's return drains at once; a notification from anywhere else waits for the timer.
    if (msg == kNotifyMsg) {
        ++pending_;
        if (host_.handlingSocketEvents())
            drainDue_ = true;
        else
            scheduleDrain();
    }
    return 0;
}

void Console::scheduleDrain()
{
    if (!drainTimer_.isActive())
        drainTimer_.start();
}

void Console::notePass()
{
    if (loopWatch_.pass())
        views_.loopResumed();
}

void Console::drain()
{
    notePass();
    if (draining_) {
        drainAgain_ = true;
        return;
    }
    if (!running_ || !lib_.isLoaded())
        return;
    // The lines of a drain are written at the time it starts.
    writer_.setNow(clock_());
    draining_ = true;
    drainAgain_ = false;
    // The mapping dialogs may have changed the module table since the last drain.
    bridge_->syncIndex();
    QElapsedTimer budget;
    budget.start();
    bool more = true;
    // The clock is looked at every few items: a packet costs far less than reading it.
    for (unsigned n = 0; running_ && (n % 16 != 0 || budget.elapsed() < kDrainBudgetMs); ++n) {
        // Not cleared first: a record read is written whole (1060 bytes, most of them the zeros
        // past its data), and one not read is not looked at.
        data_record rec;
        const int32_t rc = lib_.do_read_proc(&rec, 0, -1);
        if (pending_ > 0)
            --pending_;
        if (rc == 0) {
            dispatch(rec);
            continue;
        }
        // -1 is also an item that yields no record: go on while notifications are unaccounted for.
        if (pending_ == 0) {
            more = false;
            break;
        }
    }
    draining_ = false;
    // Every line of this drain to the writer at once: it writes them in one write while this
    // thread goes on answering.
    submitLog();
    emit drained();
    // One rebuild for a whole burst of registrations, which spans many drains: each rebuild reads
    // all 500 slots.
    if (onlineStale_) {
        onlineStale_ = false;
        if (!onlineTimer_.isActive())
            onlineTimer_.start();
    }
    if (running_ && (more || drainAgain_))
        scheduleDrain(); // the rest after the window has had its turn
}

void Console::dispatch(const data_record &rec)
{
    if (recordReadTaken_)
        emit recordRead(rec);
    for (const Dispatch &d : kDispatch) {
        if (d.item_type == rec.item_type) {
            (this->*d.handler)(rec);
            return;
        }
    }
}

QByteArray Console::idText(const data_record &rec) const { return printableBytes(rec.dtu_id, DTULINK_ID_LEN); }

void Console::packetLine(LogWriter::Packet what, const data_record &rec)
{
    static const char *const texts[] = {", Receive Data DTU ID:", ", Register Data DTU ID:", ", Log Off DTU ID:"};
    // Shown here (the window's box, a lineShown receiver): made here, and logged as it is.
    if (showDebug_ && (!writer_.printing() || lineShownTaken_)) {
        QByteArray line;
        line.reserve(96);
        appendPacketLine(line, cachedTimeBytes(rec.receive_time), texts[int(what)], rec.dtu_id, rec.data_length);
        Display_DebugInfo(QByteArrayView(line));
        return;
    }
    // Else the record's fields go to the writer, which makes the line.
    stamp();
    writer_.packet(what, rec.dtu_id, rec.receive_time, rec.data_length,
                   LogWriter::Log | (showDebug_ ? LogWriter::Print : 0));
    scheduleLogFlush();
}

void Console::onUserData(const data_record &rec)
{
    packetLine(LogWriter::Packet::UserData, rec);
    // Most DTUs of a busy center are bridged to no port: their packets make no strings.
    if (!bridge_->takesDtuData())
        return;
    const int length = std::min<int>(rec.data_length, DTULINK_DATA_MAX);
    // Routing looks the DTU up by the identifier's own bytes.
    const QString rawId = QString::fromLatin1(rec.dtu_id, int(strnlen(rec.dtu_id, DTULINK_ID_LEN)));
    bridge_->fromDtu(rawId, rec.data, length, receiveTimeText(rec.receive_time));
}

void Console::onRegister(const data_record &rec)
{
    if (views_.view_mode == 0)
        onlineStale_ = true;
    packetLine(LogWriter::Packet::Register, rec);
}

void Console::onLogOff(const data_record &rec)
{
    if (views_.view_mode == 0)
        onlineStale_ = true;
    packetLine(LogWriter::Packet::LogOff, rec);
}

namespace {

// The address a report record holds at `at`: a host-order 32-bit value (first octet most
// significant) and a 16-bit port, as "a.b.c.d:port".
QByteArray recordAddress(const data_record &rec, int at)
{
    uint32_t ip;
    uint16_t port;
    std::memcpy(&ip, rec.data + at, 4);
    std::memcpy(&port, rec.data + at + 4, 2);
    return QByteArray::number(ip >> 24) + '.' + QByteArray::number((ip >> 16) & 0xFF) + '.' +
           QByteArray::number((ip >> 8) & 0xFF) + '.' + QByteArray::number(ip & 0xFF) + ':' + QByteArray::number(port);
}

QByteArray recordCount(const data_record &rec, int at)
{
    uint32_t n;
    std::memcpy(&n, rec.data + at, 4);
    return QByteArray::number(n);
}

// `line` `what` ID "  From " the sender's address, then `countKey` and the count of bytes 6-9.
QByteArray refusalLine(QByteArray line, const char *what, const QByteArray &id, const data_record &rec,
                       const char *countKey)
{
    line += what;
    line += id;
    line += "  From ";
    line += recordAddress(rec, 0);
    line += countKey;
    line += recordCount(rec, 6);
    return line;
}

} // namespace

// Two devices answer to one identifier (two SIMs with one number, or a cloned DTU): the line names
// both addresses so the operator can find the second device.
void Console::onDuplicateId(const data_record &rec)
{
    if (rec.data_length < 12)
        return;
    QByteArray line = eventLineStart(cachedTimeBytes(rec.receive_time));
    line += ", Duplicate DTU ID:";
    line += idText(rec);
    line += "  Old Address:";
    line += recordAddress(rec, 0);
    line += "  New Address:";
    line += recordAddress(rec, 6);
    Display_DebugInfo(QByteArrayView(line));
}

// A TCP connection sent packets under the identifier another connection holds (and dropped them):
// someone who is not that DTU, or a DTU whose old connection lives on. The count is since the last line.
void Console::onForeignId(const data_record &rec)
{
    if (rec.data_length >= 10)
        Display_DebugInfo(QByteArrayView(refusalLine(eventLineStart(cachedTimeBytes(rec.receive_time)),
                                                     ", Foreign DTU ID:", idText(rec), rec, "  Dropped:")));
}

// A registration was not answered: its address already has Max_DTU_Per_Address identifiers on line.
void Console::onAddressFull(const data_record &rec)
{
    if (rec.data_length < 14)
        return;
    const QByteArray limit = "  Max_DTU_Per_Address:" + recordCount(rec, 10) + "  Refused:";
    Display_DebugInfo(QByteArrayView(refusalLine(eventLineStart(cachedTimeBytes(rec.receive_time)),
                                                 ", Register Refused DTU ID:", idText(rec), rec, limit.constData())));
}

void Console::onParamReply(const data_record &rec)
{
    if (paramReply_)
        paramReply_(rec);
    else
        postParamReplyBox(rec.item_type);
}

void Console::postParamReplyBox(uint8_t itemType)
{
    if (itemType == 0x0B)
        postMessage(QStringLiteral("参数查询已完成!!!"), kTitleInfo);
    else if (itemType == 0x0D)
        postMessage(QStringLiteral(" 参数设置成功!!!"), kTitleInfo);
}

} // namespace dcrelay
