#include "remotecfg/exchange.h"

#include "common/eventlog.h"
#include "common/printable.h"
#include "platform/msgbox.h"

#include <cstring>

namespace dcrelay::remote {

namespace {

const QString kTitle = QStringLiteral("提示");

} // namespace

RemoteExchange::RemoteExchange(const DtuLibrary &lib, Hooks hooks, QObject *parent)
    : QObject(parent), lib_(lib), hooks_(std::move(hooks))
{
    TimerOverTime.setSingleShot(true);
    connect(&TimerOverTime, &QTimer::timeout, this, &RemoteExchange::onTimeout);
}

void RemoteExchange::ensureState()
{
    if (hasState_)
        return;
    hasState_ = true;
    fields_ = initialFields();
    tab_ = 0;
    TimerOverTime.stop();
    fillDtuList();
}

void RemoteExchange::destroyState()
{
    hasState_ = false;
    fields_ = RemoteFields{};
    tab_ = 0;
    dtuList_.clear();
    selection_.clear();
    TimerOverTime.stop();
}

void RemoteExchange::fillDtuList()
{
    dtuList_.clear();
    selection_.clear();
    if (lib_.isLoaded()) {
        const int32_t n = lib_.get_max_user_amount(0);
        for (int32_t i = 0; i < n; ++i) {
            user_info info;
            std::memset(&info, 0, sizeof info);
            if (lib_.get_user_at(i, &info) == 0 && info.online == 1)
                dtuList_ << QString::fromLatin1(info.dtu_id, qsizetype(strnlen(info.dtu_id, DTULINK_ID_LEN)));
        }
    }
    emit dtuListChanged();
}

void RemoteExchange::refreshDtuList()
{
    const QString keep = selection_;
    fillDtuList();
    if (keep.isEmpty())
        return;
    if (!dtuList_.contains(keep))
        dtuList_.prepend(keep); // gone off line: still the operator's choice, a query will say so
    selection_ = keep;
    emit dtuListChanged();
}

bool RemoteExchange::selectedId(QByteArray *id)
{
    if (selection_.isEmpty()) {
        say({QStringLiteral("请先选择DTU设备"), kTitle});
        return false;
    }
    // The 12-byte identifier form: the first 11 characters and a zero.
    QByteArray bytes = selection_.left(DTULINK_ID_LEN).toLatin1();
    bytes.append(DTULINK_ID_LEN + 1 - bytes.size(), '\0');
    *id = bytes;
    return true;
}

void RemoteExchange::startTimeout(const RemoteFields &f)
{
    uint32_t seconds = 0;
    if (f.overTime && parseNumber(f.overTimeText.trimmed(), kMaxTimeoutSeconds, &seconds) && seconds > 0)
        TimerOverTime.start(int(seconds * 1000));
}

void RemoteExchange::query()
{
    QByteArray id;
    if (!selectedId(&id))
        return;
    if (!lib_.isLoaded() || lib_.do_read_param(id.constData(), 0, 0) != 0) {
        say({QStringLiteral("向DTU设备发送查询请求失败"), kTitle});
        return;
    }
    last_ = {QString::fromLatin1(id.constData()), Kind::Query};
    startTimeout(fields_);
}

void RemoteExchange::set()
{
    QByteArray id;
    if (!selectedId(&id))
        return;
    // What the review shows is what is staged, whatever a reply changes while it is open.
    const RemoteFields shown = fields_;
    if (!review || !review(shown))
        return;
    if (!lib_.isLoaded())
        return;
    if (OnSetParam(shown, lib_, [this](const Notice &n) { say(n); }) != 0)
        return;
    if (lib_.do_update_param(id.constData(), 0) != 0) {
        say({QStringLiteral("向DTU设备发送更新设置命令失败"), kTitle});
        return;
    }
    last_ = {QString::fromLatin1(id.constData()), Kind::Set};
    startTimeout(shown);
}

void RemoteExchange::reboot()
{
    QByteArray id;
    if (!selectedId(&id))
        return;
    if (beep)
        beep();
    const QString question = QStringLiteral("确定重启DTU设备:") + printableText(selection_.trimmed()) + QStringLiteral("吗?");
    if (showMessage(question, QStringLiteral("确认"), MsgIcon::Question, MsgButtons::YesNo) != MsgAnswer::Yes)
        return;
    if (!lib_.isLoaded() || lib_.do_close_one_user2(id.constData(), 0) != 0) {
        say({QStringLiteral("DTU设备重启失败"), kTitle});
        return;
    }
    if (hooks_.pollusertable)
        hooks_.pollusertable();
    fillDtuList();
}

void RemoteExchange::onTimeout()
{
    TimerOverTime.stop();
    say({QStringLiteral("查询或设置超时"), kTitle});
}

bool RemoteExchange::takeReply(Kind kind, const QString &id, const QString &eventTime)
{
    if (last_.kind == kind && last_.id == id) {
        last_ = {};
        TimerOverTime.stop();
        return true;
    }
    if (hooks_.logLine)
        hooks_.logLine(eventLine(eventTime,
                                 (kind == Kind::Query ? QStringLiteral(", Parameter Query Reply Not Requested DTU ID:")
                                                      : QStringLiteral(", Parameter Update Reply Not Requested DTU ID:")) +
                                     printableText(id)));
    return false;
}

void RemoteExchange::onQueryReply(const QString &id, const QString &eventTime)
{
    if (!takeReply(Kind::Query, id, eventTime))
        return;
    ensureState();
    OnGetParam(fields_, lib_, [this](const Notice &n) { post(n); });
    emit fieldsChanged();
    post({QStringLiteral("参数查询已完成!!!"), kTitle});
}

void RemoteExchange::onUpdateReply(const QString &id, const QString &eventTime)
{
    if (takeReply(Kind::Set, id, eventTime))
        post({QStringLiteral(" 参数设置成功!!!"), kTitle});
}

void RemoteExchange::say(const Notice &n)
{
    if (n.beep && beep)
        beep();
    showMessage(n.text, n.title);
}

void RemoteExchange::post(const Notice &n)
{
    // Replies come inside the drain: their boxes are shown once it has returned.
    if (n.beep && beep)
        beep();
    postMessage(n.text, n.title);
}

} // namespace dcrelay::remote
