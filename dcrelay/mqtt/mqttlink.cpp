/*
 * Mirrors the console's DTU table to an MQTT broker and passes commands back. Records from the
 * DTUs become "up" messages, or ask for a table pass that compares the table with what was last
 * published and sends just the differences as retained states. Commands from the broker are
 * checked, sent through the context and answered with a result. Client signals drive the event
 * lines and, after a reconnect, a fresh copy of the retained states. The known states, the last
 * center state and the dropping flag tie these paths together.
 */
#include "mqtt/mqttlink.h"

#include "common/eventlog.h"
#include "common/printable.h"
#include "common/timetext.h"
#include "platform/msgbox.h"

#include <algorithm>
#include <cstring>
#include <set>

namespace dcrelay {

namespace {

constexpr uint8_t kTypeUserData = 0x09, kTypeRegister = 0x01, kTypeLogOff = 0x02;
const QString kTitle = QStringLiteral("注意");

// "128 MiB", "22.5 KiB", "900 bytes".
QString sizeText(int64_t bytes)
{
    // The decimal appears when the division is not exact: 1536 bytes give "1.5 KiB" and 2048 give
    // "2 KiB". Rounding does not move up a unit, so 1048575 bytes read "1024.0 KiB".
    const auto unit = [bytes](int64_t size, const char *name) {
        const QString n = bytes % size == 0 ? QString::number(bytes / size) : QString::number(double(bytes) / double(size), 'f', 1);
        return n + QLatin1Char(' ') + QLatin1String(name);
    };
    if (bytes >= (int64_t(1) << 20))
        return unit(int64_t(1) << 20, "MiB");
    if (bytes >= 1024)
        return unit(1024, "KiB");
    return QString::number(bytes) + QStringLiteral(" bytes");
}

// An ID may fill its whole field with no terminating zero, hence the bounded length.
QByteArray idOf(const char *field) { return QByteArray(field, int(strnlen(field, DTULINK_ID_LEN))); }

} // namespace

// Null means no link: silently when the settings name no broker, with a line and a box when they
// are wrong or the client cannot start. The context is moved into the link halfway, so later lines
// go through link->say(). The closing reconcile() queues the first states before the broker has
// answered.
std::unique_ptr<MqttLink> MqttLink::create(MqttContext context)
{
    MqttSettings settings;
    QString error;
    if (!readMqttSettings(context.home, &settings, &error)) {
        context.say(eventLine(context.now(), QStringLiteral(", MQTT Link Off: ") + error));
        postMessage(QStringLiteral("MQTT 设置错误, 未连接服务器: ") + error, kTitle, MsgIcon::Warning);
        return nullptr;
    }
    if (!settings.enabled())
        return nullptr;
    std::unique_ptr<MqttLink> link(new MqttLink(std::move(context), settings));
    if (!link->client_->start(&error)) {
        link->say(QStringLiteral("MQTT Link Off: ") + error);
        postMessage(QStringLiteral("MQTT 设置错误, 未连接服务器: ") + error, kTitle, MsgIcon::Warning);
        return nullptr;
    }
    link->say(QStringLiteral("MQTT Broker Connecting ") + QString::fromUtf8(link->brokerName()));
    link->reconcile();
    return link;
}

MqttLink::MqttLink(MqttContext context, MqttSettings settings)
    : context_(std::move(context)), settings_(std::move(settings)), prefix_(settings_.prefix.toUtf8()),
      center_(settings_.clientId.toUtf8())
{
    MqttClient::Message will;
    will.topic = prefix_ + "/center/" + center_ + "/state";
    will.payload = willPayload(center_);
    will.retain = true;
    // A child of the link, so it is deleted after the destructor body below has stopped it.
    client_ = new MqttClient(settings_, will, prefix_ + "/+/down", this);

    connect(client_, &MqttClient::connected, this, &MqttLink::onConnected);
    connect(client_, &MqttClient::connectionLost, this, &MqttLink::onLost);
    connect(client_, &MqttClient::connectFailed, this, &MqttLink::onFailed);
    connect(client_, &MqttClient::messageReceived, this, &MqttLink::onDown);

    // A zero-interval single shot fires once control is back in the event loop, so a burst of
    // register and log-off records costs one table pass. The one-second tick finds changes that
    // come without a record, such as the service being stopped.
    reconcileSoon_.setSingleShot(true);
    reconcileSoon_.setInterval(0);
    connect(&reconcileSoon_, &QTimer::timeout, this, &MqttLink::reconcile);
    reconcileTick_.setInterval(1000);
    connect(&reconcileTick_, &QTimer::timeout, this, &MqttLink::reconcile);
    connect(&reconcileTick_, &QTimer::timeout, this, &MqttLink::checkQueue);
    reconcileTick_.start();
}

MqttLink::~MqttLink()
{
    // The will is not published after a clean disconnect, so the closed state has to be sent
    // explicitly, and before stop(), which gives it time to go out. Calling the client directly
    // avoids a "Queue Full" line at exit.
    MqttClient::Message m;
    m.topic = prefix_ + "/center/" + center_ + "/state";
    m.payload = centerPayload("closed", center_, 0, systemUtcSeconds());
    m.retain = true;
    client_->publish(m);
    client_->stop(kCloseFlushMs);
}

// Host "hub" and port 1883 give "hub:1883"; a CA file adds " (TLS)".
QByteArray MqttLink::brokerName() const
{
    return settings_.host.toUtf8() + ':' + QByteArray::number(settings_.port) +
           (settings_.caFile.isEmpty() ? QByteArray() : QByteArray(" (TLS)"));
}

// The ID goes through topicLevel here as it does for "up" and "down/result", so one DTU's topics
// share the same level.
QByteArray MqttLink::statusTopic(const QByteArray &id) const
{
    return prefix_ + '/' + topicLevel(id.constData(), int(id.size())) + "/status";
}

void MqttLink::say(const QString &what)
{
    context_.say(eventLine(context_.now(), QStringLiteral(", ") + what));
}

// Makes up for the wake-ups that publishUp held back; without it the messages would wait for the
// network thread's next timeout.
void MqttLink::onDrained()
{
    if (wakeAtDrainEnd_) {
        wakeAtDrainEnd_ = false;
        client_->wake();
    }
}

void MqttLink::publish(MqttClient::Message message, bool wakeNow)
{
    // The client call stands first so that the message is queued even while dropping_ is set. That
    // flag limits the line to one per episode.
    if (client_->publish(std::move(message), wakeNow) || dropping_)
        return;
    dropping_ = true;
    say(QStringLiteral("MQTT Queue Full: %1 messages held (%2), the oldest are dropped until the broker takes them")
            .arg(client_->queued())
            .arg(sizeText(client_->queuedBytes())));
}

QString MqttLink::queueLimitText() const
{
    const QString bytes = sizeText(settings_.queueBytes);
    return settings_.queueLimit > 0 ? QStringLiteral("%1 messages or %2").arg(settings_.queueLimit).arg(bytes) : bytes;
}

// Waiting for half the limit keeps the two lines from alternating around a full queue: with
// queueLimit 1000 the line comes at 500 or fewer, provided the bytes are down to half as well.
// While the broker is away the flag is left to onConnected.
void MqttLink::checkQueue()
{
    // A broker that is there but slower than the DTUs: say when the queue has room again.
    if (!dropping_ || !client_->isConnected() || client_->queuedBytes() > settings_.queueBytes / 2 ||
        (settings_.queueLimit > 0 && client_->queued() > settings_.queueLimit / 2))
        return;
    dropping_ = false;
    say(QStringLiteral("MQTT Queue Has Room Again: %1 messages dropped so far").arg(client_->dropped()));
}

// Register and log-off records merely trigger a table pass; the state published comes from the
// table, not from the record.
void MqttLink::onRecord(const data_record &rec)
{
    if (rec.item_type == kTypeUserData)
        publishUp(rec);
    else if (rec.item_type == kTypeRegister || rec.item_type == kTypeLogOff)
        reconcileSoon_.start();
}

void MqttLink::publishUp(const data_record &rec)
{
    const QByteArray id = idOf(rec.dtu_id);
    // A DTU's "online" goes out before its first data, though the table pass waits for the drain.
    if (reconcileSoon_.isActive()) {
        // Runs the pending pass early just for a DTU not yet published as on line. Stopping the
        // timer first avoids a second pass for the same records.
        auto it = known_.find(id);
        if (it == known_.end() || !it->second.online) {
            reconcileSoon_.stop();
            reconcile();
        }
    }
    const int length = std::min<int>(rec.data_length, DTULINK_DATA_MAX);
    MqttClient::Message m;
    m.topic = prefix_ + '/' + topicLevel(id.constData(), int(id.size())) + "/up";
    if (settings_.jsonUp) {
        m.payload = upJson(id, rec.data, length, rec.receive_time);
    } else {
        m.payload = QByteArray(reinterpret_cast<const char *>(rec.data), length);
        // Records of the same second share one formatted text, so a burst formats the time once.
        if (timeSecond_ != rec.receive_time) {
            timeSecond_ = rec.receive_time;
            timeText_ = isoTime(rec.receive_time);
        }
        m.receiveTime = timeText_;
    }
    // During a drain the messages are queued without waking the thread. The flag stays set until
    // onDrained() does it once for all of them.
    const bool inDrain = context_.draining();
    wakeAtDrainEnd_ |= inDrain;
    publish(std::move(m), !inDrain);
}

void MqttLink::publishCenter(const char *state, int dtus)
{
    // Remembered for reconcile(), which publishes the center again when state or count differs.
    lastState_ = state;
    lastCount_ = dtus;
    MqttClient::Message m;
    m.topic = prefix_ + "/center/" + center_ + "/state";
    m.payload = centerPayload(state, center_, dtus, systemUtcSeconds());
    m.retain = true;
    publish(std::move(m));
}

// Safe to repeat: with nothing changed it publishes nothing. When the service is stopped or the
// library not loaded, `seen` stays empty and every DTU known as on line is published as off line.
void MqttLink::reconcile()
{
    const int64_t now = systemUtcSeconds();
    const DtuLibrary &lib = context_.library;
    std::set<QByteArray> seen;
    if (context_.running() && lib.isLoaded()) {
        for (int32_t slot = 0; slot < DTULINK_MAX_USERS; ++slot) {
            user_info info{};
            if (lib.get_user_at(slot, &info) != 0)
                continue;
            const QByteArray id = idOf(info.dtu_id);
            DtuStatus s;
            s.online = true;
            s.gatewayIp = info.gateway_ip;
            s.gatewayPort = info.gateway_port;
            s.terminalIp = info.terminal_ip;
            s.terminalPort = info.terminal_port;
            s.loginTime = info.login_time;
            seen.insert(id);
            // A DTU that logged in again between two passes has another login time, so it compares
            // unequal and is published anew.
            auto it = known_.find(id);
            if (it != known_.end() && it->second == s)
                continue;
            known_[id] = s;
            publish({statusTopic(id), statusPayload(s, center_, now), true, {}, {}});
        }
    }
    // Entries are reset, not erased, so that onConnected can repeat the off-line states too.
    for (auto &[id, s] : known_) {
        if (s.online && !seen.count(id)) {
            s = DtuStatus{};
            publish({statusTopic(id), statusPayload(s, center_, now), true, {}, {}});
        }
    }
    const char *state = context_.running() ? "running" : "stopped";
    if (lastState_ != state || lastCount_ != int(seen.size()))
        publishCenter(state, int(seen.size()));
}

// Asks the table itself, not known_, which may lag behind it until the next pass.
bool MqttLink::onlineHere(const QByteArray &id) const
{
    const DtuLibrary &lib = context_.library;
    if (!context_.running() || !lib.isLoaded())
        return false;
    for (int32_t slot = 0; slot < DTULINK_MAX_USERS; ++slot) {
        user_info info{};
        if (lib.get_user_at(slot, &info) == 0 && idOf(info.dtu_id) == id)
            return true;
    }
    return false;
}

void MqttLink::onDown(const QByteArray &topic, const QByteArray &payload, bool retained, const QByteArray &correlation)
{
    QByteArray id;
    if (!downTopicId(prefix_, topic, &id))
        return;
    const int length = int(payload.size());
    // The first matching test decides, so an empty retained message is answered "retained". The
    // send comes last and runs just when every check has passed; a failed send is answered like an
    // absent DTU.
    const char *result = "sent";
    // A retained command would reach the DTU again at every reconnect of every center: refused.
    if (retained)
        result = "retained";
    else if (length == 0)
        result = "empty";
    else if (length > DTULINK_SEND_MAX)
        result = "too long";
    else if (!onlineHere(id) ||
             context_.send(id.constData(), reinterpret_cast<const uint8_t *>(payload.constData()), length) != 0)
        result = "not on line";

    const QString t = context_.now();
    if (std::strcmp(result, "sent") == 0)
        context_.debug(eventLine(t, QStringLiteral(", MQTT Send Data DTU ID:") + printableText(id.constData(), int(id.size())) +
                                        QStringLiteral("  Send Data Len:") + QString::number(length)));
    else
        context_.debug(eventLine(t, QStringLiteral(", MQTT Send Refused DTU ID:") +
                                        printableText(id.constData(), int(id.size())) + QStringLiteral("  ") +
                                        QLatin1String(result) + QStringLiteral("  Data Len:") + QString::number(length)));
    // The correlation data goes back unchanged, so the sender can match the answer to its command.
    // The answer is not retained.
    publish({prefix_ + '/' + topicLevel(id.constData(), int(id.size())) + "/down/result",
             resultPayload(result, center_, length), false, {}, correlation});
}

void MqttLink::onConnected(int queued)
{
    const uint64_t dropped = client_->dropped();
    // On a first connection with nothing dropped, the queue still holds all that create() and
    // later passes published, so no repeat is needed. After a loss or a drop the broker may lack
    // some of it.
    const bool snapshot = everConnected_ || dropped > 0;
    if (!everConnected_)
        say(QStringLiteral("MQTT Broker Connected ") + QString::fromUtf8(brokerName()));
    else
        say(QStringLiteral("MQTT Broker Regained %1, %2 messages queued, %3 dropped while away")
                .arg(QString::fromUtf8(brokerName()))
                .arg(queued)
                .arg(dropped - droppedAtLoss_));
    everConnected_ = true;
    dropping_ = false;
    // Lets the same failure text be reported again after this connection is lost.
    lastFailure_.clear();
    // Retained state again after queued messages that may have been dropped: the center and every
    // DTU seen, as they are now.
    reconcile();
    if (!snapshot)
        return;
    publishCenter(lastState_.constData(), lastCount_);
    const int64_t now = systemUtcSeconds();
    for (const auto &[id, s] : known_)
        publish({statusTopic(id), statusPayload(s, center_, now), true, {}, {}});
}

void MqttLink::onLost(const QString &reason)
{
    // The baseline for the next "Regained" line: 5 dropped by now and 12 at the reconnect read "7
    // dropped while away".
    droppedAtLoss_ = client_->dropped();
    say(QStringLiteral("MQTT Broker Lost %1 (%2), queueing up to %3")
            .arg(QString::fromUtf8(brokerName()), reason, queueLimitText()));
}

void MqttLink::onFailed(int reasonCode, const QString &reason)
{
    // Each retry fails alike while the broker is down: say it once until something changes.
    if (reason == lastFailure_)
        return;
    // Just the text is compared, so a different reason is reported at once, and two alternating
    // ones are reported each time.
    lastFailure_ = reason;
    const QString broker = QString::fromUtf8(brokerName());
    if (reasonCode == 0) {
        say(QStringLiteral("MQTT Broker Connect Failed %1 (%2), retrying").arg(broker, reason));
        return;
    }
    // Refusals and TLS failures need the operator: a box, besides the line.
    if (reasonCode == MqttClient::kTlsFailed) {
        say(QStringLiteral("MQTT Broker TLS Failed %1 (%2), retrying").arg(broker, reason));
        postMessage(QStringLiteral("MQTT 服务器 %1 的 TLS 连接失败: %2 (请检查 [MQTT] 的 CA_File 和 Host)").arg(broker, reason),
                    kTitle, MsgIcon::Warning);
        return;
    }
    say(QStringLiteral("MQTT Broker Refused %1: %2").arg(broker, reason));
    postMessage(QStringLiteral("MQTT 服务器 %1 拒绝连接: %2 (请检查 [MQTT] 的 Client_ID, User 和 Password)").arg(broker, reason),
                kTitle, MsgIcon::Warning);
}

} // namespace dcrelay
