/*
 * Each DTU has a lane, and the front of its queue stays in place while it is in flight, so that
 * arriving data and the timeout can both find it. A submitted request goes out at once if the lane
 * is idle; otherwise it waits until the one before it has ended. An answer judged whole or an
 * expired deadline ends the request, and finishing it sends the next.
 */
#include "netports/dtuqueue.h"

#include "common/printable.h"
#include "netports/mbap.h"

#include <QTimer>
#include <cstring>

namespace dcrelay {

namespace {

// The default case serves Incomplete, which claim() reports only once more than kRtuAduMax bytes
// have gathered.
const char *answerFault(RtuAnswer a)
{
    switch (a) {
    case RtuAnswer::WrongSlave:
        return "Wrong Slave Address";
    case RtuAnswer::WrongFunction:
        return "Wrong Function";
    case RtuAnswer::BadCrc:
        return "Bad CRC";
    default:
        return "Too Long";
    }
}

} // namespace

DtuQueue::DtuQueue(const NetContext &context, QObject *parent) : QObject(parent), context_(context) {}

DtuQueue::~DtuQueue() = default;

DtuQueue::Lane &DtuQueue::lane(const QString &dtuId)
{
    // Lanes are never erased, and a std::map keeps references valid when others are inserted, so a
    // Lane & stays good while the queue lives.
    Lane &l = lanes_[dtuId];
    if (!l.timer) {
        l.timer = new QTimer(this);
        l.timer->setSingleShot(true);
        // A coarse timer may fire up to 5 % early; the deadline is checked at the timeout as well.
        l.timer->setTimerType(Qt::PreciseTimer);
        connect(l.timer, &QTimer::timeout, this, [this, dtuId] { onTimeout(dtuId); });
    }
    return l;
}

void DtuQueue::submit(GatewayRequest request)
{
    // Copied first, because the move below empties request.dtuId.
    const QString id = request.dtuId;
    Lane &l = lane(id);
    l.waiting.push_back(std::move(request));
    if (!l.busy)
        sendNext(id, l);
}

void DtuQueue::sendNext(const QString &dtuId, Lane &l)
{
    char id[DTULINK_ID_LEN + 1] = {};
    // Cutting to DTULINK_ID_LEN keeps the copy inside id and leaves its last byte as the
    // terminating zero.
    const QByteArray idBytes = dtuId.left(DTULINK_ID_LEN).toLatin1();
    std::memcpy(id, idBytes.constData(), size_t(idBytes.size()));
    while (!l.waiting.empty()) {
        GatewayRequest &r = l.waiting.front();
        if (!r.owner) { // its client left before its turn: nobody to answer
            l.waiting.pop_front();
            continue;
        }
        // A refused send fails this request at once and the loop tries the next, so failed() may
        // run before submit() has returned.
        const int32_t rc = context_.bridge.sender()(id, reinterpret_cast<const uint8_t *>(r.rtu.constData()),
                                                    int32_t(r.rtu.size()));
        NetCounters &c = counters_[dtuId];
        if (rc != 0) {
            context_.line(QStringLiteral(", Drop Data To DTU ID%1  Send Failed  Drop Data Len:%2")
                              .arg(printableText(dtuId))
                              .arg(r.rtu.size()));
            ++c.exceptions;
            r.failed(kModbusGatewayTargetFailed, false,
                     QStringLiteral("DTU ID") + printableText(dtuId) + QStringLiteral(" Not On Line"));
            l.waiting.pop_front();
            continue;
        }
        c.request(int(r.rtu.size()));
        context_.line(QStringLiteral(", Send Data To DTU ID") + printableText(dtuId));
        l.busy = true;
        l.answer.clear();
        l.deadline = QDeadlineTimer(r.timeoutMs, Qt::PreciseTimer);
        l.timer->start(r.timeoutMs);
        return;
    }
}

void DtuQueue::finish(const QString &dtuId, Lane &l)
{
    l.timer->stop();
    l.busy = false;
    l.answer.clear();
    // This destroys the request: callers must not touch their reference to it after finish().
    l.waiting.pop_front();
    sendNext(dtuId, l);
}

bool DtuQueue::claim(const QString &dtuId, const uint8_t *data, int length)
{
    // A lookup with find(), not lane(), so data from a DTU that was never asked creates no lane
    // and is left to the bridge.
    const auto it = lanes_.find(dtuId);
    if (it == lanes_.end() || !it->second.busy)
        return false;
    Lane &l = it->second;
    GatewayRequest &r = l.waiting.front();
    l.answer.append(reinterpret_cast<const char *>(data), length);
    int size = 0;
    const auto *p = reinterpret_cast<const uint8_t *>(l.answer.constData());
    RtuAnswer a = checkRtuAnswer(p, int(l.answer.size()), r.unit, r.function, &size);
    if (a == RtuAnswer::Incomplete && l.answer.size() <= kRtuAduMax)
        return true;
    if (a != RtuAnswer::Whole) {
        // Not this request's answer (a late one of an earlier request, line noise): wait on.
        context_.line(QStringLiteral(", Drop Data From DTU ID%1  %2  Drop Data Len:%3")
                          .arg(printableText(dtuId), QLatin1String(answerFault(a)))
                          .arg(l.answer.size()));
        // Only the bytes are dropped; the timer runs on, so noise cannot extend the wait.
        l.answer.clear();
        return true;
    }
    counters_[dtuId].answer(size);
    // Strips the address and the two CRC bytes: an answer of 8 bytes gives a PDU of 5.
    const QByteArray pdu = l.answer.mid(1, size - 3);
    // Answer first, then the next request: a client's answers from one DTU keep their order.
    if (r.owner)
        r.answered(pdu);
    finish(dtuId, l);
    return true;
}

void DtuQueue::onTimeout(const QString &dtuId)
{
    const auto it = lanes_.find(dtuId);
    if (it == lanes_.end() || !it->second.busy)
        return;
    Lane &l = it->second;
    const qint64 leftNs = l.deadline.remainingTimeNSecs();
    if (leftNs > 0) {
        // Rounded up to whole milliseconds: 300000 ns left gives 1 ms, where truncation would give
        // 0 and fire again too early.
        l.timer->start(int((leftNs + 999999) / 1000000));
        return;
    }
    GatewayRequest &r = l.waiting.front();
    NetCounters &c = counters_[dtuId];
    ++c.timeouts;
    ++c.exceptions;
    if (r.owner)
        r.failed(kModbusGatewayTargetFailed, true,
                 QStringLiteral("DTU ID") + printableText(dtuId) + QStringLiteral(" No Answer In ") +
                     QString::number(r.timeoutMs) + QStringLiteral(" ms"));
    finish(dtuId, l);
}

void DtuQueue::clear()
{
    // Lanes and their timers are kept for reuse. No callback is called, and with busy false a late
    // answer is no longer claimed.
    for (auto &[id, l] : lanes_) {
        l.timer->stop();
        l.waiting.clear();
        l.busy = false;
        l.answer.clear();
    }
    counters_.clear();
}

} // namespace dcrelay
