#include "mqtt/mqttsettings.h"

#include "common/section.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <unistd.h>

namespace dcrelay {

namespace {

// A whole number in [lo, hi], or an error naming the key.
template <typename T>
bool number(const SettingsSection &ini, const char *key, T lo, T hi, T *out, QString *error)
{
    const QString raw = ini.text(key);
    if (raw.isEmpty())
        return true;
    bool ok = false;
    const qlonglong v = raw.toLongLong(&ok);
    if (ok && v >= lo && v <= hi) {
        *out = T(v);
        return true;
    }
    *error = QStringLiteral("[MQTT] %1=%2: a whole number %3..%4 is needed")
                 .arg(QLatin1String(key), raw, QString::number(lo), QString::number(hi));
    return false;
}

} // namespace

bool readMqttSettings(const QString &folder, MqttSettings *settings, QString *error)
{
    *settings = MqttSettings{};
    const SettingsSection ini(folder, kMqttSection);
    auto text = [&ini](const char *key) { return ini.text(key); };

    MqttSettings s;
    s.host = text("Host");
    if (s.host.isEmpty()) {
        *settings = s;
        return true;
    }
    s.clientId = text("Client_ID");
    if (s.clientId.isEmpty()) {
        // Stable across restarts (the center's retained state keeps its topic), and apart for two
        // consoles of one machine, which a broker would otherwise throw out in turn.
        char name[256] = {};
        gethostname(name, sizeof name - 1);
        const QByteArray home = QCryptographicHash::hash(QFile::encodeName(QDir(folder).absolutePath()),
                                                         QCryptographicHash::Sha1).toHex().left(8);
        s.clientId = QStringLiteral("dcrelay-") + QString::fromUtf8(name) + u'-' + QString::fromLatin1(home);
    }
    s.user = text("User");
    s.password = text("Password");
    s.caFile = text("CA_File");
    if (!s.caFile.isEmpty())
        s.port = 8883;
    const QString prefix = text("Topic_Prefix");
    if (!prefix.isEmpty())
        s.prefix = prefix;
    const QString format = text("Up_Format");
    if (format.compare(QLatin1String("json"), Qt::CaseInsensitive) == 0)
        s.jsonUp = true;
    else if (!format.isEmpty() && format.compare(QLatin1String("raw"), Qt::CaseInsensitive) != 0) {
        *error = QStringLiteral("[MQTT] Up_Format=%1: raw or json is needed").arg(format);
        return false;
    }
    // Topic names: a wildcard or an empty level in the prefix or client identifier would make
    // topics that no broker accepts or that match other centers' topics.
    for (const auto &[key, value] : {std::pair{"Topic_Prefix", s.prefix}, std::pair{"Client_ID", s.clientId}}) {
        if (value.contains(u'+') || value.contains(u'#') || value.startsWith(u'/') || value.endsWith(u'/') ||
            value.contains(QLatin1String("//")) || (std::string_view(key) == "Client_ID" && value.contains(u'/'))) {
            *error = QStringLiteral("[MQTT] %1=%2: no '+', '#' or empty topic level allowed").arg(QLatin1String(key), value);
            return false;
        }
    }
    if (!number(ini, "Port", 1, 65535, &s.port, error) || !number(ini, "QoS", 0, 2, &s.qos, error) ||
        !number(ini, "Queue_Size", 0, 10000000, &s.queueLimit, error) ||
        !number<int64_t>(ini, "Queue_Bytes", int64_t(1) << 20, int64_t(1) << 40, &s.queueBytes, error) ||
        !number(ini, "Keep_Alive", 5, 3600, &s.keepAlive, error))
        return false;
    *settings = s;
    return true;
}

} // namespace dcrelay
