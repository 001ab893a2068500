// The broker link's settings: the [MQTT] section of SysConf.ini. The link is off unless Host is set.
#pragma once

#include <QString>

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
    int queueLimit = 10000;     // Queue_Size: messages held while the broker is away (then oldest dropped)
    int keepAlive = 30;         // Keep_Alive, seconds, 5..3600

    bool enabled() const { return !host.isEmpty(); }
};

// Reads the [MQTT] section of `folder`/SysConf.ini (names without regard to case; values are not
// cut at 63 characters as the service keys are: paths and passwords may be longer). A missing file or
// section reads as the link off. A value out of range is an error: returns false and sets `error` to a
// text naming the key and the value (the password is never named).
bool readMqttSettings(const QString &folder, MqttSettings *settings, QString *error);

} // namespace dcrelay
