// What the status page, the API and the metrics show, as plain values: a snapshot the console takes
// on its own thread and hands to the HTTP server's thread whole. Identifiers are already escaped
// (\xNN) as in the log; times and addresses are numbers, made into texts on the server's thread.
#pragma once

#include "http/traffic.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <cstdint>
#include <map>

namespace dcrelay {

struct OnlineDtu {
    QByteArray id; // escaped
    int64_t loginUtc = 0, lastRegisterUtc = 0;
    uint32_t terminalIp = 0, gatewayIp = 0; // most significant byte first, as user_info has them
    uint16_t terminalPort = 0, gatewayPort = 0;
    DtuTraffic traffic; // since it came on line
    QString port;    // the virtual port it is mapped to ("COM5"), or empty
    QString mapping; // that port's protocol
};

struct ListenerStatus {
    QString kind; // "Raw TCP" or "Modbus TCP"
    uint16_t port = 0;
    int clients = 0;
    uint64_t requests = 0, requestBytes = 0, answers = 0, answerBytes = 0, timeouts = 0, exceptions = 0;
};

struct PortStatus {
    QString name;     // "COM5"
    QString protocol; // as the port view names it
    bool held = false; // a serial program has it open
    QList<QByteArray> dtus; // escaped identifiers mapped to it
    QList<ListenerStatus> listeners;
    uint64_t writes = 0, writeBytes = 0, drops = 0; // frames from DTUs written to the port, and dropped
};

struct MqttStatus {
    bool enabled = false;
    bool connected = false;
    QString state; // "off", "connecting", "connected", "lost"
    QString broker;
    int queued = 0;
    uint64_t dropped = 0;
    QString lastError;
};

struct ServiceStatus {
    bool running = false;
    QString transport; // "UDP" or "TCP"
    int port = 0;
    int64_t sinceUtc = 0; // when it went into its present state
    int online = 0;
    int capacity = 500;
    QString stoppedReason; // why it is not running, for the health probe
};

struct Totals {
    TrafficTotals traffic;
    std::map<QString, uint64_t> drops; // by cause
    uint64_t logWriteFailures = 0;
    uint64_t outputLinesDropped = 0;
};

// One point of the plot: the console keeps one per 10 seconds for the last hour.
struct HistoryPoint {
    int64_t utc = 0;
    double packetsPerSecond = 0;
    int online = 0;
};

struct StatusSnapshot {
    int64_t takenUtc = 0;
    ServiceStatus service;
    QList<OnlineDtu> dtus;
    QList<PortStatus> ports;
    MqttStatus mqtt;
    Totals totals;
    QList<HistoryPoint> history;
    int64_t processStartUtc = 0;
    QString version;
};

} // namespace dcrelay
