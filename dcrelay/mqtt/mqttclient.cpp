/*
 * Carries messages from a locked queue to a broker through libmosquitto. Callers append to the
 * queue and signal an eventfd; the loop in run() polls that eventfd beside the broker socket,
 * connects when there is no socket, feeds the queue to the library and lets it read and write. The
 * library's callbacks fire inside those calls, hence on the same thread, so the in-flight count
 * and the notes about a disconnect need no lock. start() has to come first, and stop() must join
 * the thread before the handle and the eventfd are released.
 */
#include "mqtt/mqttclient.h"

#include "mqtt/mosquittolib.h"

#include <mqtt_protocol.h>

#include <QFileInfo>
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <poll.h>
#include <random>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

namespace dcrelay {

namespace {

constexpr int kBackoffFirstMs = 1000;
constexpr int kBackoffMaxMs = 30000;
constexpr int kFeedBatch = 256; // messages taken from the queue per lock

// Steady clock: setting the system time moves neither the back-off nor the stop deadline. The
// value means nothing as a date.
int64_t nowMs()
{
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

// The caller passes errno in, since a later call may overwrite it. It matters for MOSQ_ERR_ERRNO
// alone; with a saved value of 0 the library's own text is used.
QString errorText(const MosquittoLibrary &mq, int rc, int savedErrno)
{
    if (rc == MOSQ_ERR_ERRNO && savedErrno != 0)
        return QString::fromLocal8Bit(std::strerror(savedErrno));
    return QString::fromUtf8(mq.mosquitto_strerror(rc));
}

} // namespace

MqttClient::MqttClient(MqttSettings settings, Message will, QByteArray subscription, QObject *parent)
    : QObject(parent), settings_(std::move(settings)), will_(std::move(will)), subscription_(std::move(subscription))
{
}

MqttClient::~MqttClient()
{
    // The thread uses mosq_ and wakeFd_ until run() returns, so it is joined first. After a failed
    // start() there is no thread, and what was set up by then is still released here.
    stop(0);
    if (mosq_)
        mq_->mosquitto_destroy(mosq_);
    if (wakeFd_ >= 0)
        close(wakeFd_);
}

bool MqttClient::start(QString *error)
{
    mq_ = loadMosquitto(error);
    if (!mq_)
        return false;
    const QByteArray id = settings_.clientId.toUtf8();
    // `this` is the user data through which the static callbacks find their object. `true` asks
    // for a clean session, which is why onConnect subscribes on every connection.
    mosq_ = mq_->mosquitto_new(id.constData(), true, this);
    wakeFd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (!mosq_ || wakeFd_ < 0) {
        *error = QString::fromLocal8Bit(std::strerror(errno));
        return false;
    }
    mq_->mosquitto_int_option(mosq_, MOSQ_OPT_PROTOCOL_VERSION, MQTT_PROTOCOL_V5);
    mq_->mosquitto_int_option(mosq_, MOSQ_OPT_TCP_NODELAY, 1);
    mq_->mosquitto_connect_v5_callback_set(mosq_, onConnect);
    mq_->mosquitto_disconnect_v5_callback_set(mosq_, onDisconnect);
    mq_->mosquitto_publish_v5_callback_set(mosq_, onPublish);
    mq_->mosquitto_message_v5_callback_set(mosq_, onMessage);
    if (!settings_.user.isEmpty()) {
        const QByteArray user = settings_.user.toUtf8(), password = settings_.password.toUtf8();
        mq_->mosquitto_username_pw_set(mosq_, user.constData(), password.isEmpty() ? nullptr : password.constData());
    }
    if (!settings_.caFile.isEmpty()) {
        const QByteArray ca = settings_.caFile.toLocal8Bit();
        if (!QFileInfo(settings_.caFile).isReadable()) {
            *error = QStringLiteral("CA_File %1: %2").arg(settings_.caFile, QString::fromLocal8Bit(std::strerror(ENOENT)));
            return false;
        }
        const int rc = mq_->mosquitto_tls_set(mosq_, ca.constData(), nullptr, nullptr, nullptr, nullptr);
        if (rc != MOSQ_ERR_SUCCESS) {
            *error = QStringLiteral("CA_File %1: %2").arg(settings_.caFile, errorText(*mq_, rc, errno));
            return false;
        }
    }
    // The will travels inside the CONNECT packet, so it has to be set before the thread makes its
    // first attempt.
    if (!will_.topic.isEmpty())
        mq_->mosquitto_will_set_v5(mosq_, will_.topic.constData(), int(will_.payload.size()), will_.payload.constData(),
                              settings_.qos, will_.retain, nullptr);
    thread_ = std::thread([this] { run(); });
    return true;
}

void MqttClient::stop(int flushMs)
{
    if (!thread_.joinable())
        return;
    {
        // Flag and deadline change under one lock, so run() cannot pair stopping_ with an old
        // deadline. Without the wake-up that follows, its poll could sleep on for up to a second.
        std::lock_guard lock(mutex_);
        stopping_ = true;
        stopDeadlineMs_ = nowMs() + flushMs;
    }
    wake();
    thread_.join();
}

// Must give the same value when a message enters the queue and when it leaves, or queueBytes_
// drifts. Topic 20, payload 100, time 24 and no correlation count 20 + 100 + 24 + 0 + 200 = 344.
int64_t MqttClient::cost(const Message &m)
{
    return m.topic.size() + m.payload.size() + m.receiveTime.size() + m.correlation.size() + kMessageOverhead;
}

// After a call with `wakeNow` false the queue is no longer empty, so later calls do not wake the
// thread either: the caller has to end its burst with wake().
bool MqttClient::publish(Message message, bool wakeNow)
{
    bool kept = true, wasEmpty;
    const int64_t bytes = cost(message);
    {
        std::lock_guard lock(mutex_);
        // With queueLimit 3 and three messages held, one goes and the new one makes three again.
        // The loop ends at an empty queue, so a message larger than queueBytes by itself is still
        // accepted.
        while (!queue_.empty() && (queueBytes_ + bytes > settings_.queueBytes ||
                                   (settings_.queueLimit > 0 && int(queue_.size()) >= settings_.queueLimit))) {
            queueBytes_ -= cost(queue_.front());
            queue_.pop_front();
            ++dropped_;
            kept = false;
        }
        // Read after the dropping: a message that pushed out everything before it is again the
        // first of a batch.
        wasEmpty = queue_.empty();
        queueBytes_ += bytes;
        queue_.push_back(std::move(message));
    }
    // The thread takes everything queued per wake-up: only the first message of a batch wakes it.
    if (wasEmpty && wakeNow)
        wake();
    return kept;
}

uint64_t MqttClient::dropped() const
{
    std::lock_guard lock(mutex_);
    return dropped_;
}

int MqttClient::queued() const
{
    std::lock_guard lock(mutex_);
    return int(queue_.size());
}

int64_t MqttClient::queuedBytes() const
{
    std::lock_guard lock(mutex_);
    return queueBytes_;
}

bool MqttClient::isConnected() const
{
    std::lock_guard lock(mutex_);
    return connected_;
}

void MqttClient::wake()
{
    const uint64_t one = 1;
    // Writes add up in the eventfd's counter, so several wake-ups before the next poll merge into
    // one. A write that fails because the counter is full loses nothing: the descriptor is
    // readable then.
    [[maybe_unused]] ssize_t n = write(wakeFd_, &one, sizeof one);
}

void MqttClient::connectOnce(bool first)
{
    const QByteArray host = settings_.host.toUtf8();
    // Keeps an errno left by some earlier call out of the failure text.
    errno = 0;
    const int rc = first ? mq_->mosquitto_connect_async(mosq_, host.constData(), settings_.port, settings_.keepAlive)
                         : mq_->mosquitto_reconnect_async(mosq_);
    // On loopback the TLS handshake may already have run, and failed, inside the call.
    if (rc != MOSQ_ERR_SUCCESS)
        emit connectFailed(rc == MOSQ_ERR_TLS ? kTlsFailed : 0, errorText(*mq_, rc, errno));
    disconnectSeen_ = false;
}

void MqttClient::run()
{
    bool first = true;
    int backoffMs = kBackoffFirstMs;
    int64_t nextAttemptMs = 0;
    std::minstd_rand jitter{uint32_t(nowMs())};
    bool wasConnected = false;

    for (;;) {
        const int64_t now = nowMs();
        {
            std::lock_guard lock(mutex_);
            // Without a connection nothing can be flushed, so stopping does not wait. Otherwise it
            // waits for an empty queue and no unacknowledged message, or for the deadline, which
            // is looked at once per pass.
            if (stopping_ && (!connected_ || (queue_.empty() && inFlight_ == 0) || now >= stopDeadlineMs_))
                break;
            if (connected_ && !wasConnected)
                backoffMs = kBackoffFirstMs;
            wasConnected = connected_;
        }
        // The first attempt is immediate, as nextAttemptMs starts at 0. With backoffMs at 1000 the
        // factor of 80 to 120 puts the next one 800 to 1200 ms later.
        if (mq_->mosquitto_socket(mosq_) < 0 && now >= nextAttemptMs) {
            connectOnce(first);
            first = false;
            // The next attempt, should this one fail: +-20 % so that many centers do not come back at once.
            nextAttemptMs = now + backoffMs * int64_t(80 + jitter() % 41) / 100;
            // Gives 1000, 2000, 4000, 8000, 16000, then 30000 instead of 32000, until a connection
            // is accepted.
            backoffMs = std::min(backoffMs * 2, kBackoffMaxMs);
        }
        feed();

        const int sock = mq_->mosquitto_socket(mosq_);
        pollfd fds[2] = {{wakeFd_, POLLIN, 0}, {sock, short(POLLIN | (mq_->mosquitto_want_write(mosq_) ? POLLOUT : 0)), 0}};
        int timeout = 1000; // keep-alive and retries are checked about once a second
        // With 2400 ms left this sleeps 1000, 1000 and then about 400 ms.
        if (sock < 0)
            timeout = int(std::clamp<int64_t>(nextAttemptMs - nowMs(), 0, 1000));
        poll(fds, sock >= 0 ? 2 : 1, timeout);
        // Reading resets the counter; left unread, it would make every later poll return at once.
        if (fds[0].revents) {
            uint64_t count;
            [[maybe_unused]] ssize_t n = read(wakeFd_, &count, sizeof count);
        }
        if (sock >= 0) {
            // SO_ERROR is fetched before the library reads, because reporting a pending socket
            // error also clears it. closed() uses the saved value for its text.
            if (fds[1].revents & (POLLERR | POLLHUP)) {
                int err = 0;
                socklen_t len = sizeof err;
                getsockopt(sock, SOL_SOCKET, SO_ERROR, &err, &len);
                lastErrno_ = err;
            }
            int rc = MOSQ_ERR_SUCCESS;
            if (fds[1].revents & (POLLIN | POLLERR | POLLHUP))
                rc = mq_->mosquitto_loop_read(mosq_, 1);
            if (mq_->mosquitto_socket(mosq_) >= 0 && (fds[1].revents & POLLOUT))
                rc = mq_->mosquitto_loop_write(mosq_, 1);
            // Each call may close the socket, so it is asked for again before the next one. The
            // calls after the closing one are skipped, and `rc` keeps the code of the call that
            // saw the end.
            if (mq_->mosquitto_socket(mosq_) >= 0)
                rc = mq_->mosquitto_loop_misc(mosq_);
            // The library does not call back for every way a socket ends (a failed TLS handshake).
            if (mq_->mosquitto_socket(mosq_) < 0)
                closed(disconnectSeen_ ? disconnectRc_ : rc);
        }
    }
    if (mq_->mosquitto_socket(mosq_) >= 0) {
        mq_->mosquitto_disconnect_v5(mosq_, MQTT_RC_NORMAL_DISCONNECTION, nullptr);
        // Let the DISCONNECT go out, briefly.
        const int64_t until = nowMs() + 200;
        while (mq_->mosquitto_socket(mosq_) >= 0 && mq_->mosquitto_want_write(mosq_) && nowMs() < until) {
            pollfd fd = {mq_->mosquitto_socket(mosq_), POLLOUT, 0};
            poll(&fd, 1, 50);
            mq_->mosquitto_loop_write(mosq_, 1);
        }
    }
}

void MqttClient::feed()
{
    // Output the socket has not taken yet stays in the library, unbounded: feed no more until it
    // has gone (a slow broker then fills our bounded queue instead).
    while (inFlight_ < kInFlightMax && !mq_->mosquitto_want_write(mosq_)) {
        std::deque<Message> batch;
        {
            std::lock_guard lock(mutex_);
            if (!connected_ || queue_.empty())
                return;
            // With 900 in flight and 400 queued this takes min(400, 256, 1000 - 900) = 100.
            const size_t n = std::min<size_t>({queue_.size(), size_t(kFeedBatch), size_t(kInFlightMax - inFlight_)});
            for (size_t i = 0; i < n; ++i) {
                // Counted before the move, which would leave the byte arrays empty and the cost
                // too small.
                queueBytes_ -= cost(queue_.front());
                batch.push_back(std::move(queue_.front()));
                queue_.pop_front();
            }
        }
        // Published outside the lock, so a thread calling publish() does not wait for the library.
        for (const Message &m : batch) {
            mosquitto_property *props = nullptr;
            if (!m.receiveTime.isEmpty())
                mq_->mosquitto_property_add_string_pair(&props, MQTT_PROP_USER_PROPERTY, "receive_time",
                                                   m.receiveTime.constData());
            if (!m.correlation.isEmpty())
                mq_->mosquitto_property_add_binary(&props, MQTT_PROP_CORRELATION_DATA, m.correlation.constData(),
                                              uint16_t(std::min<qsizetype>(m.correlation.size(), 65535)));
            const int rc = mq_->mosquitto_publish_v5(mosq_, nullptr, m.topic.constData(), int(m.payload.size()),
                                                m.payload.constData(), settings_.qos, m.retain, props);
            mq_->mosquitto_property_free_all(&props);
            if (rc == MOSQ_ERR_SUCCESS && settings_.qos > 0)
                ++inFlight_;
        }
    }
}

void MqttClient::onConnect(mosquitto *m, void *self, int rc, int, const mosquitto_property *)
{
    auto *c = static_cast<MqttClient *>(self);
    // The refusal is reported here with the broker's reason; the flag keeps closed() from
    // reporting the same attempt again when the socket goes.
    if (rc != 0) {
        c->refusedReported_ = true;
        emit c->connectFailed(rc, QString::fromUtf8(c->mq_->mosquitto_reason_string(rc)));
        return;
    }
    if (!c->subscription_.isEmpty())
        // Without Retain-As-Published the broker clears the flag of a retained message published while
        // we are subscribed, and it could not be told from a command meant to go once.
        c->mq_->mosquitto_subscribe_v5(m, nullptr, c->subscription_.constData(), c->settings_.qos,
                               MQTT_SUB_OPT_RETAIN_AS_PUBLISHED, nullptr);
    int queued;
    {
        std::lock_guard lock(c->mutex_);
        c->connected_ = true;
        queued = int(c->queue_.size());
    }
    c->lastErrno_ = 0;
    emit c->connected(queued);
}

void MqttClient::onDisconnect(mosquitto *, void *self, int rc, const mosquitto_property *)
{
    auto *c = static_cast<MqttClient *>(self);
    c->disconnectSeen_ = true;
    c->disconnectRc_ = rc;
}

void MqttClient::closed(int rc)
{
    bool was;
    {
        std::lock_guard lock(mutex_);
        was = connected_;
        connected_ = false;
    }
    // ECONNRESET stands in when the library reports a system error but the socket gave none.
    const QString reason = errorText(*mq_, rc, lastErrno_ ? lastErrno_ : ECONNRESET);
    if (was)
        emit connectionLost(reason);
    else if (!refusedReported_ && rc != MOSQ_ERR_SUCCESS)
        emit connectFailed(rc == MOSQ_ERR_TLS ? kTlsFailed : 0, reason);
    lastErrno_ = 0;
    refusedReported_ = false;
    disconnectSeen_ = false;
}

void MqttClient::onPublish(mosquitto *, void *self, int, int, const mosquitto_property *)
{
    auto *c = static_cast<MqttClient *>(self);
    // QoS 0 messages also arrive here once sent, but feed() never counted them.
    if (c->settings_.qos > 0 && c->inFlight_ > 0)
        --c->inFlight_;
}

void MqttClient::onMessage(mosquitto *, void *self, const mosquitto_message *msg, const mosquitto_property *props)
{
    auto *c = static_cast<MqttClient *>(self);
    QByteArray correlation;
    void *data = nullptr;
    uint16_t length = 0;
    // The library hands out a copy of the data, which is ours to free. Without the property,
    // `correlation` stays empty.
    if (c->mq_->mosquitto_property_read_binary(props, MQTT_PROP_CORRELATION_DATA, &data, &length, false)) {
        correlation = QByteArray(static_cast<const char *>(data), length);
        free(data);
    }
    emit c->messageReceived(QByteArray(msg->topic),
                            QByteArray(static_cast<const char *>(msg->payload), msg->payloadlen), msg->retain,
                            correlation);
}

} // namespace dcrelay
