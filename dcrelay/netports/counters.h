// Traffic counters of the network listeners, kept per bridge port and per DTU.
#pragma once

#include <QString>
#include <cstdint>

namespace dcrelay {

struct NetCounters {
    // Per port: frames from its network clients and frames back to them. Per DTU: requests the
    // gateway sent it and answers it gave.
    uint64_t requests = 0, requestBytes = 0;
    uint64_t answers = 0, answerBytes = 0;
    uint64_t timeouts = 0;   // a DTU did not answer in time
    uint64_t exceptions = 0; // exception responses the gateway made itself (0x0A, 0x0B)

    void request(int bytes) { ++requests, requestBytes += uint64_t(bytes); }
    void answer(int bytes) { ++answers, answerBytes += uint64_t(bytes); }
    // "requests 3 (36 bytes), answers 2 (22 bytes), timeouts 1, exceptions 1"
    QString text() const
    {
        return QStringLiteral("requests %1 (%2 bytes), answers %3 (%4 bytes), timeouts %5, exceptions %6")
            .arg(requests)
            .arg(requestBytes)
            .arg(answers)
            .arg(answerBytes)
            .arg(timeouts)
            .arg(exceptions);
    }
};

} // namespace dcrelay
