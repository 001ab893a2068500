// What the broker link tests share: a real mosquitto broker on a free loopback port, and a real
// MQTT client (libmosquitto, its own thread) that records every message it is sent.
#pragma once

#include "freeport.h"
#include "program.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QDeadlineTimer>
#include <mosquitto.h>
#include <mqtt_protocol.h>
#include <mutex>
#include <netinet/in.h>
#include <pwd.h>
#include <csignal>
#include <sys/socket.h>
#include <unistd.h>
#include <string>
#include <vector>

namespace dcrelay::test {

// mosquitto -c <dir>/broker.conf: a listener on 127.0.0.1:port, the state kept in <dir> across a
// restart (subscriptions and queued messages of persistent sessions), and no limit on what it holds
// for a subscriber that is reconnecting (by default it drops beyond 1000).
class Broker {
public:
    explicit Broker(const QByteArray &extraConf = "allow_anonymous true\n") : port_(freeLoopbackPort())
    {
        QFile conf(dir_.filePath(QStringLiteral("broker.conf")));
        conf.open(QIODevice::WriteOnly);
        // Started as root the broker would become "mosquitto" and could not write its state here.
        const passwd *me = getpwuid(getuid());
        conf.write("listener " + QByteArray::number(port_) + " 127.0.0.1\npersistence true\npersistence_location " +
                   QFile::encodeName(dir_.path()) + "/\nuser " + QByteArray(me ? me->pw_name : "root") +
                   "\nmax_queued_messages 0\n" + extraConf);
    }
    ~Broker() { stop(); }
    uint16_t port() const { return port_; }
    QString path(const QString &name) const { return dir_.filePath(name); }

    // Starts the broker and waits until it accepts connections.
    bool start()
    {
        process_.setProcessChannelMode(QProcess::MergedChannels);
        ownGroupDyingWithTest(process_); // it may be frozen
        process_.start(program(), {QStringLiteral("-c"), dir_.filePath(QStringLiteral("broker.conf"))});
        if (!process_.waitForStarted(5000))
            return false;
        QDeadlineTimer deadline(10000);
        while (!deadline.hasExpired()) {
            if (accepts())
                return true;
            if (process_.state() != QProcess::Running)
                return false;
            QTest::qWait(20);
        }
        return false;
    }
    // SIGTERM: the broker saves its state and closes every connection.
    void stop()
    {
        if (process_.state() == QProcess::NotRunning)
            return;
        process_.terminate();
        freeze(false);
        if (!process_.waitForFinished(10000))
            process_.kill();
        process_.waitForFinished(2000);
        output_ += process_.readAll();
    }
    QByteArray output() { return output_ + process_.readAll(); }
    // SIGSTOP / SIGCONT: a broker that holds its connections but reads nothing.
    void freeze(bool on) { ::kill(pid_t(process_.processId()), on ? SIGSTOP : SIGCONT); }

    // Debian installs the broker in /usr/sbin, which a user's PATH may not hold.
    static QString program()
    {
        const QString found = QStandardPaths::findExecutable(QStringLiteral("mosquitto"));
        return found.isEmpty() ? QStringLiteral("/usr/sbin/mosquitto") : found;
    }

private:
    bool accepts() const
    {
        const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(port_);
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        const bool ok = ::connect(fd, reinterpret_cast<const sockaddr *>(&a), sizeof a) == 0;
        close(fd);
        return ok;
    }

    QTemporaryDir dir_;
    uint16_t port_;
    QProcess process_;
    QByteArray output_;
};

// A subscriber: a persistent session (clean start off) so that what is published while it
// reconnects after a broker restart waits for it.
class Subscriber {
public:
    struct Message {
        std::string topic;
        QByteArray payload;
        bool retain = false;
        QByteArray receiveTime; // the "receive_time" user property
    };

    // MQTT v5 reads the properties; v3.1.1 keeps its session across a broker restart without a
    // session expiry interval to set.
    Subscriber(uint16_t port, std::vector<std::string> topics, bool v5 = true, const char *id = "test-subscriber")
        : topics_(std::move(topics))
    {
        mosquitto_lib_init();
        m_ = mosquitto_new(id, false, this);
        mosquitto_int_option(m_, MOSQ_OPT_PROTOCOL_VERSION, v5 ? MQTT_PROTOCOL_V5 : MQTT_PROTOCOL_V311);
        mosquitto_connect_v5_callback_set(m_, [](mosquitto *m, void *self, int rc, int, const mosquitto_property *) {
            auto *s = static_cast<Subscriber *>(self);
            if (rc != 0)
                return;
            for (const std::string &t : s->topics_)
                mosquitto_subscribe_v5(m, nullptr, t.c_str(), 1, 0, nullptr);
        });
        mosquitto_subscribe_v5_callback_set(m_, [](mosquitto *, void *self, int, int, const int *, const mosquitto_property *) {
            auto *s = static_cast<Subscriber *>(self);
            std::lock_guard lock(s->mutex_);
            ++s->subscribed_;
        });
        mosquitto_message_v5_callback_set(m_, [](mosquitto *, void *self, const mosquitto_message *msg,
                                                 const mosquitto_property *props) {
            auto *s = static_cast<Subscriber *>(self);
            Message r;
            r.topic = msg->topic;
            r.payload = QByteArray(static_cast<const char *>(msg->payload), msg->payloadlen);
            r.retain = msg->retain;
            char *name = nullptr, *value = nullptr;
            if (mosquitto_property_read_string_pair(props, MQTT_PROP_USER_PROPERTY, &name, &value, false)) {
                if (std::string(name) == "receive_time")
                    r.receiveTime = value;
                free(name);
                free(value);
            }
            std::lock_guard lock(s->mutex_);
            s->messages_.push_back(std::move(r));
        });
        mosquitto_reconnect_delay_set(m_, 1, 1, false);
        mosquitto_connect(m_, "127.0.0.1", port, 30);
        mosquitto_loop_start(m_);
    }
    ~Subscriber()
    {
        mosquitto_disconnect(m_);
        mosquitto_loop_stop(m_, false);
        mosquitto_destroy(m_);
    }
    // Every subscription of the first connection is in place.
    bool ready() const
    {
        std::lock_guard lock(mutex_);
        return subscribed_ >= int(topics_.size());
    }
    std::vector<Message> messages() const
    {
        std::lock_guard lock(mutex_);
        return messages_;
    }
    std::vector<Message> on(const std::string &topic) const
    {
        std::vector<Message> out;
        for (Message &m : messages())
            if (m.topic == topic)
                out.push_back(std::move(m));
        return out;
    }
    void publish(const std::string &topic, const QByteArray &payload, bool retain = false)
    {
        mosquitto_publish(m_, nullptr, topic.c_str(), int(payload.size()), payload.constData(), 1, retain);
    }

private:
    std::vector<std::string> topics_;
    mosquitto *m_ = nullptr;
    mutable std::mutex mutex_;
    std::vector<Message> messages_;
    int subscribed_ = 0;
};

} // namespace dcrelay::test
