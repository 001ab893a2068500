// The broker link's settings: the [MQTT] section of SysConf.ini. The link is off unless Host is set.
#pragma once

#include <QString>
#include <cstdint>

namespace dcrelay {

constexpr const char *kMqttSection = "MQTT";

struct MqttSettings {
    QString host;               // Host: broker name or address; empty = the link is off
    int port = 1883;            // Port (default 1883, 8883 with CA_File)
    QString clientId;           // Client_ID (default "dcrelay-<host name>-<8 hex digits of the home's path>")
    QString user;               // User (empty = no user name)
    QString password;           // Password: only ever handed to the library, never shown or logged
    QString caFile;             // CA_File: TLS to the broker, verified against this CA (PEM)
    QString prefix = QStringLiteral("dtu"); // Topic_Prefix
    int qos = 1;                // QoS of every message published and of the subscription, 0..2
    bool jsonUp = false;        // Up_Format=json: up payloads as JSON; raw (default) with a v5 property
    // What waits for the broker (away, or behind) is bounded by memory: Queue_Bytes, 128 MiB by default,
    // holds 10 s of 500 DTUs at 20 packets a second (100,000 messages) with payloads of any length up to
    // 1024 bytes. Beyond it, or beyond Queue_Size messages when that is set, the oldest are dropped.
    static constexpr int64_t kQueueBytesDefault = int64_t(128) << 20;
    int64_t queueBytes = kQueueBytesDefault; // Queue_Bytes
    int queueLimit = 0;         // Queue_Size: messages at most; 0 = no limit by count
    int keepAlive = 30;         // Keep_Alive, seconds, 5..3600

    bool enabled() const { return !host.isEmpty(); }
};

// Reads the [MQTT] section of `folder`/SysConf.ini (names without regard to case; values are not
// cut at 63 characters as the service keys are: paths and passwords may be longer). A missing file or
// section reads as the link off. A value out of range is an error: returns false and sets `error` to a
// text naming the key and the value (the password is never named).
bool readMqttSettings(const QString &folder, MqttSettings *settings, QString *error);

} // namespace dcrelay
