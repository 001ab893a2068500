// A connection to one MQTT broker on a network thread of its own (libmosquitto driven by our own
// poll loop, so that a wake-up is one write per batch and every libmosquitto call is on that thread).
// The UI thread queues messages; the thread sends them while connected and keeps them while the
// broker is away, reconnecting with back-off (1 s doubling to 30 s). What the broker sends and every
// change of the connection come back as signals, queued to the thread the client lives in.
#pragma once

#include "mqtt/mqttsettings.h"

#include <QByteArray>
#include <QObject>
#include <QString>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <thread>

struct mosquitto;
struct mosquitto_message;
typedef struct mqtt5__property mosquitto_property;

namespace dcrelay {

struct MosquittoLibrary;

class MqttClient : public QObject {
    Q_OBJECT
public:
    struct Message {
        QByteArray topic;
        QByteArray payload;
        bool retain = false;
        QByteArray receiveTime; // the v5 user property "receive_time"; empty = none
        QByteArray correlation; // the v5 correlation data; empty = none
    };

    // Messages handed to libmosquitto and not yet acknowledged, at most (QoS 1 and 2).
    static constexpr int kInFlightMax = 1000;
    static constexpr int kTlsFailed = -1;

    // `will` is published retained by the broker if this client goes away without a clean
    // disconnect; `subscription` (may be empty) is subscribed on every connection.
    MqttClient(MqttSettings settings, Message will, QByteArray subscription, QObject *parent = nullptr);
    ~MqttClient() override; // stop(0)

    // Loads and sets up the library (user, password, TLS) and starts the thread, which connects at once.
    // Returns false with `error` set when the library cannot be loaded or the settings cannot be used
    // (an unreadable CA file).
    bool start(QString *error);
    // Stops: while connected waits up to `flushMs` for every queued message to be acknowledged,
    // then disconnects cleanly (the will is not published) and ends the thread.
    void stop(int flushMs);

    // Memory a queued message takes besides its topic and payload (bytes, measured: the record, the
    // allocations of its byte arrays, the queue's share).
    static constexpr int64_t kMessageOverhead = 200;
    // What a message counts against Queue_Bytes.
    static int64_t cost(const Message &message);

    // Queues a message; any thread. When it would take the queue past Queue_Bytes (or Queue_Size
    // messages), the oldest are dropped and counted; returns false then. With `wakeNow` false the
    // thread is not woken until the next wake() (or the next publish that wakes it): a burst costs
    // one wake-up.
    bool publish(Message message, bool wakeNow = true);
    // Has the thread send what is queued.
    void wake();
    // Messages dropped so far, and waiting now (queued, not yet handed to the library): how many,
    // and what they count against Queue_Bytes.
    uint64_t dropped() const;
    int queued() const;
    int64_t queuedBytes() const;
    bool isConnected() const;

signals:
    // The broker accepted the connection; `queued` messages were waiting for it then.
    void connected(int queued);
    // A connection that had been accepted went away.
    void connectionLost(const QString &reason);
    // An attempt failed before the broker accepted it: `reasonCode` is the broker's CONNACK reason
    // when it refused, kTlsFailed when TLS did (certificate, name), 0 for anything else (no route,
    // connection refused).
    void connectFailed(int reasonCode, const QString &reason);
    void messageReceived(const QByteArray &topic, const QByteArray &payload, bool retained,
                         const QByteArray &correlation);

private:
    void run();
    void feed();
    void connectOnce(bool first);
    // The socket has gone: says how, once per connection or attempt.
    void closed(int rc);
    static void onConnect(mosquitto *, void *self, int rc, int flags, const mosquitto_property *);
    static void onDisconnect(mosquitto *, void *self, int rc, const mosquitto_property *);
    static void onPublish(mosquitto *, void *self, int mid, int rc, const mosquitto_property *);
    static void onMessage(mosquitto *, void *self, const mosquitto_message *, const mosquitto_property *);

    MqttSettings settings_;
    Message will_;
    QByteArray subscription_;
    const MosquittoLibrary *mq_ = nullptr; // loaded by start()
    mosquitto *mosq_ = nullptr;
    int wakeFd_ = -1;
    std::thread thread_;

    mutable std::mutex mutex_; // guards the fields below
    std::deque<Message> queue_;
    int64_t queueBytes_ = 0; // the cost of what queue_ holds
    uint64_t dropped_ = 0;
    bool stopping_ = false;
    int64_t stopDeadlineMs_ = 0;
    bool connected_ = false;

    // Network thread only.
    int inFlight_ = 0;
    int lastErrno_ = 0;
    bool refusedReported_ = false; // the broker's refusal was said; the disconnect that follows is not
    bool disconnectSeen_ = false;  // the library called back with disconnectRc_
    int disconnectRc_ = 0;
};

} // namespace dcrelay
