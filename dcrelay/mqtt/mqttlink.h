// The console's link to an MQTT broker: what the console logs goes to the broker as it happens, and
// what the broker sends for a DTU goes to that DTU. Off unless SysConf.ini names a broker ([MQTT]).
//
// It knows the console only through its context (mqttcontext.h) and the calls the wiring makes: each
// record the drain reads, the end of a drain, the service starting or stopping, the poll. Broker events arrive on the UI thread as queued signals of MqttClient; boxes are
// posted through the message service, never waited for. Nothing here waits for the broker.
#pragma once

#include "dtulink.h"
#include "mqtt/mqttcontext.h"
#include "mqtt/mqttclient.h"
#include "mqtt/mqttsettings.h"
#include "mqtt/topics.h"

#include <QByteArray>
#include <QObject>
#include <QTimer>
#include <map>
#include <memory>

namespace dcrelay {

class MqttLink : public QObject {
    Q_OBJECT
public:
    // Milliseconds the link waits at the end for queued messages to reach the broker.
    static constexpr int kCloseFlushMs = 2000;

    // The link as the home's SysConf.ini asks, connecting at once; null when no broker is named, or
    // when the settings cannot be used (then said in an event line and a box).
    static std::unique_ptr<MqttLink> create(MqttContext context);
    // Publishes the center's "closed" state, waits up to kCloseFlushMs for the queue to reach the
    // broker, and disconnects cleanly. Touches nothing of the console: it may be half torn down.
    ~MqttLink() override;

    const MqttSettings &settings() const { return settings_; }
    MqttClient &client() { return *client_; }
    // The last failure said (empty when none), and whether the broker was ever reached.
    const QString &lastError() const { return lastFailure_; }
    bool everConnected() const { return everConnected_; }
    QString broker() const { return QString::fromUtf8(brokerName()); }

    // What the wiring calls. A record the drain read (before the console handles it).
    void onRecord(const data_record &rec);
    // A drain ended: the up messages it queued are woken at once.
    void onDrained();
    // The service started or stopped, or the poll told stale DTUs to log off: the table is compared.
    void onServiceChanged() { reconcile(); }
    void onPolled() { reconcileSoon_.start(); }

private:
    MqttLink(MqttContext context, MqttSettings settings);
    void checkQueue();
    void publishUp(const data_record &rec);
    // Compares the library's table with what was last published and publishes what changed.
    void reconcile();
    void publishCenter(const char *state, int dtus);
    void publish(MqttClient::Message message, bool wakeNow = true);
    void onDown(const QByteArray &topic, const QByteArray &payload, bool retained, const QByteArray &correlation);
    bool onlineHere(const QByteArray &id) const;
    void onConnected(int queued);
    void onLost(const QString &reason);
    void onFailed(int reasonCode, const QString &reason);
    void say(const QString &what);
    QByteArray statusTopic(const QByteArray &id) const;
    QByteArray brokerName() const;
    // What the queue may hold while the broker is away: "128 MiB", or "100 messages or 128 MiB".
    QString queueLimitText() const;

    MqttContext context_;
    MqttSettings settings_;
    QByteArray prefix_, center_;
    MqttClient *client_ = nullptr;
    QTimer reconcileSoon_; // zero-delay: one table pass for a burst of registrations
    QTimer reconcileTick_; // the pass that catches what no record announces (closed connections)

    std::map<QByteArray, DtuStatus> known_; // every DTU seen since start, as last published
    QByteArray lastState_;
    int lastCount_ = -1;
    bool everConnected_ = false;
    bool wakeAtDrainEnd_ = false; // up messages of this drain wait for its end, then one wake-up
    bool dropping_ = false;      // dropping since the queue filled; said once
    uint64_t droppedAtLoss_ = 0; // the drop count when the broker went away
    QString lastFailure_;        // the last failure said: a repeat on each retry is not
    int64_t timeSecond_ = -1;    // receive_time text, worked out once a second
    QByteArray timeText_;
};

} // namespace dcrelay
