#include "console/console.h"

#include "console/logretention.h"
#include "console/settings.h"
#include "netports/netports.h"
#include "platform/msgbox.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <algorithm>
#include <climits>
#include <cstring>

namespace dcrelay {

const Console::Dispatch Console::kDispatch[] = {
    {0x09, &Console::onUserData},        {0x01, &Console::onRegister},       {0x02, &Console::onLogOff},
    {0x0B, &Console::onParamReply},      {0x0D, &Console::onParamReply},
};

namespace {

const QString kTitleInfo = QStringLiteral("提示");

} // namespace

Console::Console(Options options, QObject *parent)
    : QObject(parent), options_(std::move(options)), clock_(options_.clock ? options_.clock : UtcClock(systemUtcSeconds)),
      log_(options_.home, clock_), views_(lib_, tables_, clock_)
{
    if (options_.portsDir.isEmpty())
        options_.portsDir = QDir(options_.home).filePath(QStringLiteral("ports"));
    if (options_.libraryDir.isEmpty())
        options_.libraryDir = QCoreApplication::applicationDirPath();

    bridge_ = new Bridge(
        tables_, options_.portsDir,
        [this](const char *id, const uint8_t *bytes, int32_t count) {
            return lib_.isLoaded() ? lib_.do_send_user_data(id, bytes, count, 0) : -1;
        },
        [this](const QString &line) { Display_DebugInfo(line); }, [this] { return nowText(); }, this);
    netports_ = new NetPorts(*this, this);

    host_.setProc([this](uint32_t msg, intptr_t w, intptr_t l) { return hostProc(msg, w, l); });
    // Out of the library's hook again: drain what it queued at once rather than one loop turn later.
    connect(&host_, &HostWindow::socketEventsHandled, this, [this] {
        if (drainTimer_.isActive()) {
            drainTimer_.stop();
            drain();
        }
    });

    for (QTimer *t : {&Timer1, &Timer2, &Ext, &drainTimer_})
        t->setSingleShot(true);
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
    connect(&Timer2, &QTimer::timeout, this, [this] {
        bridge_->loadAccess(QDir(options_.home).filePath(QStringLiteral("SysConf.ini")));
        bridge_->createPorts();
    });
    connect(&TimerNotMsg, &QTimer::timeout, this, &Console::drain); // fallback to the notification
    connect(&drainTimer_, &QTimer::timeout, this, &Console::drain);
    connect(&TimerRefresh, &QTimer::timeout, &views_, &Views::pollusertable);
    connect(&TimerNowTime, &QTimer::timeout, this, [this] { emit clockTick(nowText()); });
    connect(&Ext, &QTimer::timeout, this, &Console::endProgram);
}

Console::~Console()
{
    // A console torn down without quit (tests) still hands the window back to itself.
    if (running_ && lib_.isLoaded())
        lib_.stop_net_service(0);
    // Before the tables it refers to go.
    delete netports_;
    netports_ = nullptr;
    delete bridge_;
    bridge_ = nullptr;
}

void Console::load()
{
    TimerNowTime.start();
    startLogRetention(this, options_.home, clock_, [this](const QString &text) { addtext(text); });
    loadTables(tables_, options_.home);
    views_.view_mode = 0;
    bridge_->debug_binding = DebugBinding{};
    emit loaded();
    Timer1.start();
}

void Console::addtext(const QString &text) { emit textAdded(text); }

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

void Console::Display_DebugInfo(const QString &text)
{
    if (showDebug_)
        addtext(text);
    log_.Write_MsgLog(text);
}

void Console::startService()
{
    if (running_)
        return;
    if (!QDir(options_.home).exists()) {
        showMessage(QStringLiteral("无法获取当前执行目录"), kTitleInfo);
        return;
    }
    const ServiceSettings s = readServiceSettings(options_.home);
    if (!s.configured()) {
        showMessage(QStringLiteral("服务参数未设置,请先设置好服务参数!"), kTitleInfo);
        return;
    }
    QString error;
    if (!lib_.load(options_.libraryDir, &error)) {
        showMessage(error, QStringLiteral("注意"), MsgIcon::Error);
        return;
    }
    // Service_IP is only shown by the settings dialog: the service listens on every address.
    views_.loginTimeout = s.loginTimeoutSeconds();
    const int refresh = s.refreshSeconds();

    // Work mode 2: every queued packet schedules a drain, so the ring stays nearly empty.
    lib_.SetWorkMode(DTULINK_MODE_NOTIFY);
    lib_.SelectProtocol(s.useTcp() ? DTULINK_TCP : DTULINK_UDP);
    char text[DTULINK_TEXT_LEN] = {};
    const int32_t rc = lib_.start_net_service(host_.window(), int32_t(NOTIFY_MSG), s.port(), text);
    const QString libText = QString::fromUtf8(text, int(strnlen(text, sizeof text)));
    if (rc == 0) {
        addtext(libText);
        Write_MsgLog(QStringLiteral("Event Time:") + nowText() + QStringLiteral(", Data Center Restart Ok"));
    } else {
        addtext(QStringLiteral("服务器启动失败") + libText);
        Write_MsgLog(QStringLiteral("Event Time:") + nowText() + QStringLiteral(", Data Center Restart Fail"));
    }
    // A failed start is still the running state; stop brings it back.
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
    pending_ = 0;
    views_.list.clearRows();
    setRunning(false);
}

void Console::setRunning(bool on)
{
    running_ = on;
    emit runningChanged(on);
}

void Console::quit(bool ask)
{
    if (ask && showMessage(QStringLiteral("确定要退出吗？"), QStringLiteral("确认"), MsgIcon::Question,
                           MsgButtons::YesNo) != MsgAnswer::Yes)
        return;
    // A quit in the first second (a signal at start-up) must not be followed by a start or new ports.
    Timer1.stop();
    Timer2.stop();
    if (running_)
        stopService();
    bridge_->removePorts();
    Write_MsgLog(QStringLiteral("Event Time:") + nowText() + QStringLiteral(", Data Center Closed"));
    Ext.start();
}

void Console::Close_Prog()
{
    Timer1.stop();
    Timer2.stop();
    stopService();
    bridge_->removePorts();
    Write_MsgLog(QStringLiteral("Event Time:") + nowText() + QStringLiteral(", Data Center Closed"));
    Ext.start();
}

void Console::endProgram()
{
    TimerNowTime.stop();
    emit finished();
}

intptr_t Console::hostProc(uint32_t msg, intptr_t, intptr_t)
{
    // Called from inside the library's socket handling: only note it, never read from here.
    if (msg == NOTIFY_MSG) {
        ++pending_;
        scheduleDrain();
    }
    return 0;
}

void Console::scheduleDrain()
{
    if (!drainTimer_.isActive())
        drainTimer_.start();
}

void Console::drain()
{
    if (draining_) {
        drainAgain_ = true;
        return;
    }
    if (!running_ || !lib_.isLoaded())
        return;
    draining_ = true;
    drainAgain_ = false;
    QElapsedTimer budget;
    budget.start();
    bool more = true;
    while (running_ && budget.elapsed() < DRAIN_BUDGET_MS) {
        data_record rec;
        std::memset(&rec, 0, sizeof rec);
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
    // One rebuild for a whole burst of registrations: each rebuild reads all 500 slots.
    if (onlineStale_) {
        onlineStale_ = false;
        if (views_.view_mode == 0 && running_)
            views_.OnLine_Module();
    }
    if (running_ && (more || drainAgain_))
        scheduleDrain(); // the rest after the window has had its turn
}

void Console::dispatch(const data_record &rec)
{
    const QString id = QString::fromLatin1(rec.dtu_id, int(strnlen(rec.dtu_id, DTULINK_ID_LEN)));
    const QString t = cachedTimeText(rec.receive_time);
    for (const Dispatch &d : kDispatch) {
        if (d.item_type == rec.item_type) {
            (this->*d.handler)(rec, id, t);
            return;
        }
    }
}

void Console::onUserData(const data_record &rec, const QString &id, const QString &t)
{
    Display_DebugInfo(QStringLiteral("Event Time:") + t + QStringLiteral(", Receive Data DTU ID:") + id +
                      QStringLiteral("  Receive Data Len:") + QString::number(rec.data_length));
    const int length = std::min<int>(rec.data_length, DTULINK_DATA_MAX);
    bridge_->fromDtu(id, rec.data, length, t);
}

void Console::onRegister(const data_record &rec, const QString &id, const QString &t)
{
    if (views_.view_mode == 0)
        onlineStale_ = true;
    Display_DebugInfo(QStringLiteral("Event Time:") + t + QStringLiteral(", Register Data DTU ID:") + id +
                      QStringLiteral("  Receive Data Len:") + QString::number(rec.data_length));
}

void Console::onLogOff(const data_record &rec, const QString &id, const QString &t)
{
    if (views_.view_mode == 0)
        onlineStale_ = true;
    Display_DebugInfo(QStringLiteral("Event Time:") + t + QStringLiteral(", Log Off DTU ID:") + id +
                      QStringLiteral("  Receive Data Len:") + QString::number(rec.data_length));
}

void Console::onParamReply(const data_record &rec, const QString &, const QString &)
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
