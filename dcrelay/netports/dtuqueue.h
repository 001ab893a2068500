// The gateway's requests to the DTUs: one queue per DTU, whose requests go out one at a time in
// the order they came, each waiting for its answer or its timeout; different DTUs in parallel.
// A DTU's data that arrives while one of its requests waits is that request's answer and is
// claimed here, so the bridge writes it nowhere else.
#pragma once

#include "netports/counters.h"
#include "netports/netcontext.h"

#include <QByteArray>
#include <QDeadlineTimer>
#include <QObject>
#include <QPointer>
#include <QString>
#include <deque>
#include <functional>
#include <map>

class QTimer;

namespace dcrelay {

struct GatewayRequest {
    QString dtuId;  // the target's 11-character identifier
    QByteArray rtu; // the RTU frame sent to it
    uint8_t unit = 0, function = 0;
    int timeoutMs = 1000;
    // While the owner (the client's socket) lives, exactly one of the two is called: the answer's
    // PDU, or an exception code, whether the DTU timed out, and what went wrong for the event line. Once it is gone the
    // request still goes out and its answer is still taken, then dropped. The callbacks must not
    // submit: the queue is in the middle of its work when it calls them.
    QPointer<QObject> owner;
    std::function<void(const QByteArray &pdu)> answered;
    std::function<void(uint8_t code, bool timedOut, const QString &why)> failed;
};

class DtuQueue : public QObject {
    Q_OBJECT
public:
    explicit DtuQueue(const NetContext &context, QObject *parent = nullptr);
    ~DtuQueue() override;

    void submit(GatewayRequest request);
    // DTU data (the bridge's PortClients::claimDtuData): true when a request of this DTU was waiting for it.
    bool claim(const QString &dtuId, const uint8_t *data, int length);
    // Forgets every request, answered or not (the service stopped).
    void clear();

    // Per DTU identifier, since the service started.
    const std::map<QString, NetCounters> &counters() const { return counters_; }

private:
    struct Lane {
        std::deque<GatewayRequest> waiting; // the first one is in flight while `busy`
        bool busy = false;
        QByteArray answer; // what the DTU sent for it so far
        QTimer *timer = nullptr;
        QDeadlineTimer deadline; // the in-flight request's timeout ends here, not a moment sooner
    };

    Lane &lane(const QString &dtuId);
    void sendNext(const QString &dtuId, Lane &lane);
    void finish(const QString &dtuId, Lane &lane);
    void onTimeout(const QString &dtuId);

    NetContext context_;
    std::map<QString, Lane> lanes_;
    std::map<QString, NetCounters> counters_;
};

} // namespace dcrelay
