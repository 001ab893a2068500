// The broker link against a real mosquitto broker, with dtusim DTUs and the tests' own DTUs.
#include "consolefixture.h"
#include "dtupeer.h"
#include "mqtt_testutil.h"
#include "program.h"

#include "assembly.h"
#include "console/console.h"
#include "mqtt/mosquittolib.h"
#include "mqtt/mqttclient.h"
#include "mqtt/mqttsettings.h"
#include "mqtt/topics.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <csignal>
#include <gtest/gtest.h>
#include <map>
#include <memory>
#include <set>

using namespace dcrelay;
using namespace dcrelay::test;

namespace {

// dtusim's user data: 'A'..'Z' cycling from the sequence number.
QByteArray simPayload(int seq, int size = 16)
{
    // Sequence 0 gives A to P, sequence 1 gives B to Q, and 26 is the same as 0 again. A single
    // lost or swapped message therefore shows as a mismatch with the next expected number.
    QByteArray p;
    for (int i = 0; i < size; ++i)
        p += char('A' + (seq + i) % 26);
    return p;
}

// Text that is not a JSON object gives an empty object, so a condition that waits for a value
// stays false instead of failing.
QJsonObject json(const QByteArray &payload) { return QJsonDocument::fromJson(payload).object(); }
// For text values only: a number such as dtus or length comes back as an empty string and has to
// be read with toInt.
QString field(const QByteArray &payload, const char *key) { return json(payload).value(QLatin1String(key)).toString(); }

// Ends with a line break, so that callers can append further keys of the section.
QByteArray brokerConf(uint16_t port) { return "Host=127.0.0.1\r\nPort=" + QByteArray::number(port) + "\r\n"; }

// SysConf.ini for a UDP service on `dtuPort` and the link as `mqtt` says.
void writeSettings(const TestHome &home, uint16_t dtuPort, const QByteArray &mqtt, const QByteArray &refresh = "0")
{
    // The home's own settings are written first and the [MQTT] section is appended, so every key
    // in `mqtt` falls into that last section.
    home.writeSettings(QByteArray::number(dtuPort), "UDP", "3", refresh);
    QFile f(home.dir.filePath(QStringLiteral("SysConf.ini")));
    f.open(QIODevice::Append);
    f.write("[MQTT]\r\n" + mqtt);
}

// A console in this process with its own home; [MQTT] as given.
struct LinkFixture {
    TestHome home;
    BoxRecorder boxes;
    uint16_t dtuPort = freePort();
    // Seconds added to the system time to give the console's time.
    int64_t clockOffset = 0;
    std::unique_ptr<Console> console;
    std::unique_ptr<Features> features; // goes first
    QStringList lines;

    void write(const QByteArray &mqtt) { writeSettings(home, dtuPort, mqtt); }
    void start()
    {
        Console::Options o;
        o.home = home.path();
        // The offset is read at each call, so a test can move the console's time while it runs.
        // The lambda holds `this`, so the fixture must not move once started.
        o.clock = [this] { return systemUtcSeconds() + clockOffset; };
        console = std::make_unique<Console>(o);
        features = attachFeatures(*console);
        // Connected before load(), so that the lines written while the console loads are counted
        // too.
        QObject::connect(console.get(), &Console::textAdded, [this](const QString &t) { lines << t; });
        console->setShowDebug(true);
        console->load();
    }
    // Counts lines that contain the text, not occurrences within a line. Tests compare it with an
    // exact number to show that something was said once and not repeated.
    int count(const QString &what) const
    {
        int n = 0;
        for (const QString &l : lines)
            n += l.contains(what);
        return n;
    }
    // Writes the settings for the broker on `brokerPort`, starts the console and waits until the
    // broker has it and the service runs.
    bool connect(uint16_t brokerPort, const QByteArray &extra = {})
    {
        write(brokerConf(brokerPort) + extra);
        start();
        // The broker's answer and the start of the service are separate events, so both are
        // awaited.
        return waitFor([&] { return count(QStringLiteral("MQTT Broker Connected 127.0.0.1:")) == 1 && console->running(); });
    }
    QByteArray log() const
    {
        // Lines the writer still holds would be missing from the file without this. Once a test
        // has reset the console, the file is read as it stands.
        if (console)
            console->flushLog(); // the writer's lines in the file
        return home.logs();
    }
};

// A broker, a subscriber of some topics on it, and a console connected to it.
struct LinkRun {
    // Members are destroyed in reverse order: the console first, the subscriber next and the
    // broker last, so a broker still running can take the link's closing message.
    Broker broker;
    std::unique_ptr<Subscriber> subscriber;
    LinkFixture f;

    bool start(std::vector<std::string> topics, const QByteArray &extra = {}, bool v5 = true)
    {
        if (!broker.start())
            return false;
        subscriber = std::make_unique<Subscriber>(broker.port(), std::move(topics), v5);
        // The subscriber has to be ready before the console connects. Up messages are not kept for
        // later subscribers, so the first ones would be missed.
        return waitFor([&] { return subscriber->ready(); }) && f.connect(broker.port(), extra);
    }
    // Registers the tests' own DTU and waits until the console has it on line (slot 0).
    bool registered(DtuPeer &dtu)
    {
        // get_user_at returns 0 once the slot is filled. Looking at slot 0 is enough only while
        // this is the console's first DTU.
        dtu.registerSelf();
        user_info info{};
        return waitFor([&] { return f.console->library().get_user_at(0, &info) == 0; });
    }
};

} // namespace

// The whole path at once: simulated DTUs register, send data, echo down messages and log off,
// while one subscriber records everything the link publishes. The checks then run over that
// record, DTU by DTU.
TEST(MqttLink, FiftyDtusimDtusUpStatusDownAndState)
{
    LinkRun run;
    ASSERT_TRUE(run.start({"dtu/#"}, "Client_ID=center-a\r\n")) << run.broker.output().constData();
    LinkFixture &f = run.f;
    Subscriber &sub = *run.subscriber;

    constexpr int kDtus = 50;
    QProcess sim;
    // Five packets a second for five seconds is about 25 from each DTU. The checks below ask for
    // more than 10, which leaves room for a slow machine. The log-off at the end is what brings
    // the offline states.
    sim.start(bin("dtusim"), {QStringLiteral("--udp"), QStringLiteral("--port"), QString::number(f.dtuPort),
                              QStringLiteral("--count"), QString::number(kDtus), QStringLiteral("--first-id"),
                              QStringLiteral("13900000001"), QStringLiteral("--rate"), QStringLiteral("5"),
                              QStringLiteral("--status-interval"), QStringLiteral("0"), QStringLiteral("--duration"),
                              QStringLiteral("5"), QStringLiteral("--logoff-at-exit"), QStringLiteral("--summary"),
                              QStringLiteral("kv"), QStringLiteral("-q")});
    ASSERT_TRUE(sim.waitForStarted());
    // Number 1 becomes 13900000001, the first identifier given to the simulator. The length of 11
    // is relied on below, where the identifier is cut out of the topic.
    auto id = [](int k) { return QStringLiteral("139%1").arg(k, 8, 10, QLatin1Char('0')).toStdString(); };
    auto onlineCount = [&] {
        int n = 0;
        // Counts messages, not DTUs, which is why the waits ask for at least kDtus.
        for (const auto &m : sub.messages())
            n += m.topic.ends_with("/status") && field(m.payload, "state") == QLatin1String("online");
        return n;
    };
    // Down messages sent before this point could be answered "not on line".
    ASSERT_TRUE(waitFor([&] { return onlineCount() >= kDtus; }));

    // Down messages: five DTUs (dtusim echoes them back as user data), one unknown, one too long.
    const QByteArray marker("\x01\x00\xFF", 3);
    // The marker starts with a byte the simulator's letters never use, so echoes can be told from
    // its own data. It also takes a zero byte and 0xFF through both directions.
    for (int k = 1; k <= 5; ++k)
        sub.publish("dtu/" + id(k) + "/down", marker + "down " + QByteArray::number(k));
    sub.publish("dtu/13999999999/down", "nobody");
    // One byte over the limit, to a DTU that is on line, so that only the length can be the reason
    // for the refusal.
    sub.publish("dtu/" + id(6) + "/down", QByteArray(DTULINK_SEND_MAX + 1, 'x'));
    // Seven answers: five sent, one for the unknown DTU and one too long. They are awaited while
    // the simulator runs, since its DTUs must be on line to take the messages.
    ASSERT_TRUE(waitFor([&] {
        int n = 0;
        for (const auto &m : sub.messages())
            n += m.topic.ends_with("/down/result");
        return n == 7;
    }));

    ASSERT_TRUE(sim.waitForFinished(30000));
    auto kv = summary(sim.readAllStandardOutput());
    // Echoes are user data too, counted apart.
    const int sent = kv[QStringLiteral("data_sent")].toInt() + kv[QStringLiteral("echoed")].toInt();
    EXPECT_EQ(kv[QStringLiteral("registered")].toInt(), kDtus);
    EXPECT_GT(sent, kDtus * 10);
    EXPECT_EQ(kv[QStringLiteral("echoed")].toInt(), 5);
    auto upCount = [&] {
        int n = 0;
        for (const auto &m : sub.messages())
            n += m.topic.ends_with("/up");
        return n;
    };
    ASSERT_TRUE(waitFor([&] { return upCount() == sent; })) << upCount() << " of " << sent;
    // The log-offs arrive one by one, and the center's state has to come down to 0 before the last
    // status of each DTU can be judged.
    ASSERT_TRUE(waitFor([&] {
        const auto states = sub.on("dtu/center/center-a/state");
        return !states.empty() && json(states.back().payload).value(QLatin1String("dtus")).toInt() == 0 &&
               onlineCount() >= kDtus;
    }));
    QTest::qWait(300); // nothing further may come

    const QRegularExpression iso(QStringLiteral("^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\dZ$"));
    for (int k = 1; k <= kDtus; ++k) {
        SCOPED_TRACE(id(k));
        int seq = 0, echoes = 0;
        // Messages of one topic are taken in the order of arrival. Echoes are set aside and do not
        // advance the sequence, because they fall between the simulator's packets at no fixed
        // place.
        for (const auto &m : sub.on("dtu/" + id(k) + "/up")) {
            EXPECT_TRUE(iso.match(QString::fromLatin1(m.receiveTime)).hasMatch()) << m.receiveTime.constData();
            EXPECT_FALSE(m.retain);
            if (m.payload.startsWith(marker)) {
                EXPECT_EQ(m.payload, marker + "down " + QByteArray::number(k));
                ++echoes;
            } else {
                EXPECT_EQ(m.payload, simPayload(seq)) << seq;
                ++seq;
            }
        }
        EXPECT_EQ(echoes, k <= 5 ? 1 : 0);
        EXPECT_GT(seq, 10);
        const auto status = sub.on("dtu/" + id(k) + "/status");
        // At least two, online and then offline. Only the first and the last are looked at, so a
        // further status between them does no harm.
        ASSERT_GE(status.size(), 2u);
        const QJsonObject first = json(status.front().payload);
        EXPECT_EQ(first.value(QLatin1String("state")).toString(), QStringLiteral("online"));
        EXPECT_EQ(first.value(QLatin1String("center")).toString(), QStringLiteral("center-a"));
        EXPECT_TRUE(first.value(QLatin1String("gateway")).toString().startsWith(QLatin1String("127.0.0.1:")));
        EXPECT_TRUE(iso.match(first.value(QLatin1String("login_time")).toString()).hasMatch());
        EXPECT_EQ(field(status.back().payload, "state"), QStringLiteral("offline"));

        const auto results = sub.on("dtu/" + id(k) + "/down/result");
        if (k <= 5) {
            ASSERT_EQ(results.size(), 1u);
            EXPECT_EQ(field(results[0].payload, "result"), QStringLiteral("sent"));
            // Three marker bytes and the six of "down 1": the length counts the zero byte as well.
            EXPECT_EQ(json(results[0].payload).value(QLatin1String("length")).toInt(), 3 + 6);
        } else if (k == 6) {
            ASSERT_EQ(results.size(), 1u);
            EXPECT_EQ(field(results[0].payload, "result"), QStringLiteral("too long"));
        } else {
            EXPECT_TRUE(results.empty());
        }
    }
    const auto nobody = sub.on("dtu/13999999999/down/result");
    ASSERT_EQ(nobody.size(), 1u);
    EXPECT_EQ(field(nobody[0].payload, "result"), QStringLiteral("not on line"));

    // Each DTU's "online" reaches the subscriber before its first data.
    std::map<std::string, bool> statusFirst;
    for (const auto &m : sub.messages()) {
        // Skips the four characters of "dtu/" and takes the 11 of the identifier. The center's
        // topics give a meaningless piece here, but they end in /state and so are never entered in
        // the map.
        const std::string dtu = m.topic.substr(4, 11);
        if (statusFirst.count(dtu) == 0 && (m.topic.ends_with("/status") || m.topic.ends_with("/up")))
            statusFirst[dtu] = m.topic.ends_with("/status");
    }
    for (int k = 1; k <= kDtus; ++k)
        EXPECT_TRUE(statusFirst[id(k)]) << id(k);

    bool sawAll = false;
    // The count rises with the registrations and falls with the log-offs, so the full 50 has to be
    // looked for in the whole history, not in the last message.
    for (const auto &m : sub.on("dtu/center/center-a/state"))
        sawAll |= field(m.payload, "state") == QLatin1String("running") &&
                  json(m.payload).value(QLatin1String("dtus")).toInt() == kDtus;
    EXPECT_TRUE(sawAll);
    EXPECT_EQ(f.count(QStringLiteral(", MQTT Send Data DTU ID:")), 5);
    EXPECT_EQ(f.count(QStringLiteral(", MQTT Send Refused DTU ID:13999999999  not on line  Data Len:6")), 1);

    // Quitting stops the service but leaves the link in place, so the state becomes "stopped"
    // first. "closed" follows only when the link itself is destroyed.
    f.console->quit(false);
    ASSERT_TRUE(waitFor([&] {
        const auto states = sub.on("dtu/center/center-a/state");
        return !states.empty() && field(states.back().payload, "state") == QLatin1String("stopped");
    }));
    // The features are released while the console still exists, the same order the fixture states
    // for its members.
    f.features.reset();
    f.console.reset();
    ASSERT_TRUE(waitFor([&] {
        const auto states = sub.on("dtu/center/center-a/state");
        return field(states.back().payload, "state") == QLatin1String("closed");
    }));
}

// Payload k of the tests' own DTU: every kind of byte, the frame marker included.
QByteArray peerPayload(int k)
{
    // The last two bytes are k with the high byte first: 300 ends in 01 2C. Payloads are distinct
    // for k up to 65535, so tests can use them to tell messages apart.
    return QByteArray("\x7B\x00\xFF\x0D\x0A", 5) + char(k >> 8) + char(k & 255);
}

// The frames are numbered through the whole test: 0 to 9 with the broker there, 10 to 59 in the
// first absence and 60 to 209 in the second. What arrives is compared with these numbers.
TEST(MqttLink, BrokerRestartLosesNothingWithinTheQueueAndCountsTheRest)
{
    LinkRun run;
    constexpr int kQueue = 100;
    ASSERT_TRUE(run.start({"dtu/+/up"}, "Queue_Size=" + QByteArray::number(kQueue) + "\r\n", false));
    LinkFixture &f = run.f;
    Subscriber &sub = *run.subscriber;
    Broker &broker = run.broker;
    DtuPeer dtu(false, f.dtuPort, "13900000077");
    ASSERT_TRUE(run.registered(dtu));
    int next = 0;
    auto send = [&](int n) {
        // The goal is worked out before sending. It waits for the console to log the frames, not
        // for the broker to get them, so on return the console has taken in all n even when the
        // broker is away.
        const int want = f.count(QStringLiteral(", Receive Data DTU ID:")) + n;
        for (int i = 0; i < n; ++i)
            dtu.send(0x09, [&] {
                const QByteArray p = peerPayload(next++);
                return Bytes(p.begin(), p.end());
            }());
        return waitFor([&] { return f.count(QStringLiteral(", Receive Data DTU ID:")) == want; });
    };
    // Distinct payloads in the order of arrival: a broker restarted under a persistent session
    // may deliver a QoS 1 message again (at least once), which is not the center's doing.
    auto payloads = [&] {
        std::vector<QByteArray> out;
        std::set<QByteArray> seen;
        for (const auto &m : sub.on("dtu/13900000077/up"))
            if (seen.insert(m.payload).second)
                out.push_back(m.payload);
        return out;
    };

    ASSERT_TRUE(send(10));
    ASSERT_TRUE(waitFor([&] { return payloads().size() == 10; }));

    // Away: fewer messages than the queue holds, all delivered once the broker is back.
    broker.stop();
    // Nothing is sent until the loss is noticed. A frame sent earlier could still go out on the
    // dying connection, and the count of 50 queued messages would not be exact.
    ASSERT_TRUE(waitFor([&] { return f.count(QStringLiteral("MQTT Broker Lost 127.0.0.1:")) == 1; }));
    ASSERT_TRUE(send(50));
    ASSERT_TRUE(broker.start());
    // The 10 from before and the 50 that waited. The long limit leaves time for the link's
    // retries, which come at growing intervals.
    ASSERT_TRUE(waitFor([&] { return payloads().size() == 60; }, 20000)) << payloads().size() << broker.output().constData();
    EXPECT_EQ(f.count(QStringLiteral("MQTT Broker Regained 127.0.0.1:%1, 50 messages queued, 0 dropped while away")
                          .arg(broker.port())),
              1);

    // Away again: 150 more than the queue holds; the oldest 50 are dropped and counted.
    broker.stop();
    ASSERT_TRUE(waitFor([&] { return f.count(QStringLiteral("MQTT Broker Lost 127.0.0.1:")) == 2; }));
    ASSERT_TRUE(send(kQueue + 50));
    // Fifty messages are dropped one after another, but the full queue is announced once.
    EXPECT_EQ(f.count(QStringLiteral("MQTT Queue Full: 100 messages held")), 1);
    ASSERT_TRUE(broker.start());
    ASSERT_TRUE(waitFor([&] { return payloads().size() == 160; }, 20000)) << payloads().size();
    QTest::qWait(300);
    const auto got = payloads();
    ASSERT_EQ(got.size(), 160u);
    // Frames 60 to 109 are the ones dropped, so from place 60 on the frame number is 50 higher:
    // place 60 holds frame 110 and place 159 holds frame 209.
    for (int k = 0; k < 160; ++k)
        EXPECT_EQ(got[size_t(k)], peerPayload(k < 60 ? k : k + 50)) << k;
    EXPECT_EQ(f.count(QStringLiteral(", 100 messages queued, 50 dropped while away")), 1);
    EXPECT_EQ(f.log().count("MQTT Broker Lost"), 2);
}

TEST(MqttLink, WrongPasswordIsReportedAndThePasswordNeverShown)
{
    struct Case {
        QByteArray password;
        bool accepted;
    };
    // The right password goes through the same steps, which shows that the refusal comes from the
    // password and not from the set-up.
    for (const Case &c : {Case{"Wrong-Secret-42", false}, Case{"Right-Secret-42", true}}) {
        SCOPED_TRACE(c.password.constData());
        Broker probe; // only for its folder: the password file goes next to the configuration
        QProcess passwd;
        const QString file = probe.path(QStringLiteral("passwd"));
        // The file is made before the second broker starts, because mosquitto reads its password
        // file at the start.
        passwd.start(QStringLiteral("mosquitto_passwd"),
                     {QStringLiteral("-b"), QStringLiteral("-c"), file, QStringLiteral("center"), QStringLiteral("Right-Secret-42")});
        ASSERT_TRUE(passwd.waitForFinished(10000));
        ASSERT_EQ(passwd.exitCode(), 0) << passwd.readAllStandardError().constData();
        Broker broker("allow_anonymous false\npassword_file " + QFile::encodeName(file) + "\n");
        ASSERT_TRUE(broker.start()) << broker.output().constData();

        LinkFixture f;
        f.write(brokerConf(broker.port()) + "User=center\r\nPassword=" + c.password + "\r\n");
        f.start();
        const QString said = c.accepted ? QStringLiteral("MQTT Broker Connected") : QStringLiteral("MQTT Broker Refused 127.0.0.1:");
        ASSERT_TRUE(waitFor([&] { return f.count(said) == 1; })) << f.lines.join(QLatin1Char('\n')).toStdString();
        // Retries (after 1 s, then 2 s) are refused alike: said once, one box.
        QTest::qWait(c.accepted ? 100 : 2500);
        // By 2.5 s at least the first retry has been refused too, so a link that spoke at every
        // attempt would have a count above 1.
        EXPECT_EQ(f.count(said), 1);
        if (c.accepted) {
            EXPECT_TRUE(f.boxes.boxes.empty());
        } else {
            EXPECT_EQ(f.count(QStringLiteral("MQTT Broker Refused")), 1);
            ASSERT_EQ(f.boxes.boxes.size(), 1u);
            EXPECT_TRUE(f.boxes.boxes[0].text.startsWith(QStringLiteral("MQTT 服务器 127.0.0.1:%1 拒绝连接: ").arg(broker.port())))
                << f.boxes.boxes[0].text.toStdString();
            EXPECT_EQ(f.boxes.boxes[0].title, QStringLiteral("注意"));
        }
        // The console is taken down first, so that the lines written while it closes are searched
        // for the password as well.
        f.features.reset();
        f.console.reset();
        const QString password = QString::fromLatin1(c.password);
        EXPECT_FALSE(f.log().contains(c.password));
        EXPECT_FALSE(f.lines.join(QLatin1Char('\n')).contains(password));
        for (const auto &b : f.boxes.boxes)
            EXPECT_FALSE(b.text.contains(password));
        // The broker's own output is searched too: neither side may print the password.
        EXPECT_FALSE(broker.output().contains(c.password));
    }
}

TEST(MqttLink, StatusFollowsThePollAndJsonUpCarriesTheBytes)
{
    LinkRun run;
    // Everything that has a default here is set to something else, so a topic or format fixed in
    // the code would show. The subscriber listens only below the new prefix.
    ASSERT_TRUE(run.start({"plant/#"}, "Topic_Prefix=plant\r\nUp_Format=json\r\nQoS=0\r\nClient_ID=c9\r\n"));
    LinkFixture &f = run.f;
    Subscriber &sub = *run.subscriber;

    DtuPeer dtu(false, f.dtuPort, "13900000088");
    dtu.registerSelf();
    ASSERT_TRUE(waitFor([&] { return !sub.on("plant/13900000088/status").empty(); }));
    const QJsonObject online = json(sub.on("plant/13900000088/status").back().payload);
    EXPECT_EQ(online.value(QLatin1String("state")).toString(), QStringLiteral("online"));
    EXPECT_EQ(online.value(QLatin1String("terminal")).toString(), QStringLiteral("10.1.2.3:4660"));
    EXPECT_EQ(online.value(QLatin1String("center")).toString(), QStringLiteral("c9"));

    // The length is given because the first byte is zero. Bytes such as 0xFF and 0x80 are not
    // valid text, which is why the JSON form carries them in base64.
    const QByteArray bytes("\x00\x7B\xFF\x80 ok", 6);
    dtu.send(0x09, Bytes(bytes.begin(), bytes.end()));
    ASSERT_TRUE(waitFor([&] { return !sub.on("plant/13900000088/up").empty(); }));
    const auto up = sub.on("plant/13900000088/up");
    const QJsonObject o = json(up[0].payload);
    EXPECT_EQ(QByteArray::fromBase64(o.value(QLatin1String("data")).toString().toLatin1()), bytes);
    EXPECT_EQ(o.value(QLatin1String("dtu")).toString(), QStringLiteral("13900000088"));
    // The time is that of reception, so a few seconds are allowed between it and this check.
    EXPECT_LE(std::abs(o.value(QLatin1String("utc")).toInteger() - systemUtcSeconds()), 5);
    // In the JSON form the time travels inside the payload, so the message property that raw
    // messages carry is absent.
    EXPECT_TRUE(up[0].receiveTime.isEmpty());

    // Silent for 181 seconds by the console's clock: the poll tells it to log off.
    user_info info{};
    ASSERT_EQ(f.console->library().get_user_at(0, &info), 0);
    // Sets the console's time to 181 seconds after the last registration. If that was at 1000 and
    // it is now 1003, the offset is 178 and the console reads 1181.
    f.clockOffset = int64_t(info.last_register_time) + 181 - systemUtcSeconds();
    // The poll is run by hand after the clock was moved, so the test need not wait three minutes
    // for the DTU to become stale.
    f.console->views().pollusertable();
    ASSERT_TRUE(waitFor([&] {
        return field(sub.on("plant/13900000088/status").back().payload, "state") == QLatin1String("offline");
    }));
    ASSERT_TRUE(waitFor([&] {
        return json(sub.on("plant/center/c9/state").back().payload).value(QLatin1String("dtus")).toInt() == 0;
    }));
}

// The two ways a console can end. A killed process runs no destructor, so the broker publishes the
// will it was given at connection. On SIGTERM the program ends in order and the link publishes
// "closed" itself.
TEST(MqttLink, TheWillMarksAKilledCenterLostAndAQuitOneClosed)
{
    Broker broker;
    ASSERT_TRUE(broker.start()) << broker.output().constData();
    Subscriber sub(broker.port(), {"dtu/center/+/state"});
    ASSERT_TRUE(waitFor([&] { return sub.ready(); }));
    struct Case {
        int signal;
        const char *state;
    };
    for (const Case &c : {Case{SIGKILL, "lost"}, Case{SIGTERM, "closed"}}) {
        SCOPED_TRACE(c.state);
        TestHome home;
        // The client identifier includes the expected state, so each case has its own topic. With
        // a shared one, the retained state of the first console would be mixed with that of the
        // second.
        writeSettings(home, freePort(), brokerConf(broker.port()) + "Client_ID=headless-" + c.state + "\r\n");
        QProcess center;
        // A process of its own, since the signal would otherwise end the test program.
        center.start(bin("dcrelay"), {QStringLiteral("--headless"), QStringLiteral("--home"), home.path()});
        QByteArray out;
        ASSERT_TRUE(waitFor([&] {
            out += center.readAllStandardOutput();
            return out.contains("MQTT Broker Connected") && out.contains("server sucess");
        })) << out.constData();
        const std::string topic = std::string("dtu/center/headless-") + c.state + "/state";
        // The running state has to be there first, so that the state seen after the signal is
        // known to have replaced it.
        ASSERT_TRUE(waitFor([&] {
            const auto s = sub.on(topic);
            return !s.empty() && field(s.back().payload, "state") == QLatin1String("running");
        }));
        ::kill(pid_t(center.processId()), c.signal);
        ASSERT_TRUE(center.waitForFinished(15000)) << "still running; it printed:\n"
                                                   << (out + center.readAllStandardOutput()).constData();
        ASSERT_TRUE(waitFor([&] { return field(sub.on(topic).back().payload, "state") == QLatin1String(c.state); }))
            << "last state: " << sub.on(topic).back().payload.constData() << "\nthe console printed:\n"
            << (out + center.readAllStandardOutput()).constData();
        // Leaves time for a message that should not come: after a clean disconnect the broker
        // discards the will, so "lost" must not follow "closed".
        QTest::qWait(200);
        EXPECT_EQ(field(sub.on(topic).back().payload, "state"), QLatin1String(c.state));
        // Retained: a platform that subscribes later learns it too.
        Subscriber late(broker.port(), {topic}, true, "late-subscriber");
        ASSERT_TRUE(waitFor([&] { return !late.messages().empty(); }));
        // The flag is set on a message that the broker hands out from its store, which shows that
        // the state was retained and not just published at that moment.
        EXPECT_TRUE(late.messages().back().retain);
        EXPECT_EQ(field(late.messages().back().payload, "state"), QLatin1String(c.state));
    }
}

// libmosquitto and the TLS libraries it brings are mapped only by a console whose settings name a
// broker; a library that cannot be loaded is named in the reason the link gives.
TEST(MqttLink, TheLibraryIsLoadedOnlyWhenABrokerIsNamed)
{
    Broker broker;
    ASSERT_TRUE(broker.start()) << broker.output().constData();
    for (const bool named : {false, true}) {
        SCOPED_TRACE(named ? "[MQTT]" : "no [MQTT]");
        TestHome home;
        if (named)
            writeSettings(home, freePort(), brokerConf(broker.port()));
        else
            home.writeSettings(QByteArray::number(freePort()), "UDP", "3", "0");
        QProcess center;
        center.start(bin("dcrelay"), {QStringLiteral("--headless"), QStringLiteral("--home"), home.path()});
        QByteArray out;
        ASSERT_TRUE(waitFor([&] {
            out += center.readAllStandardOutput();
            // Without a broker in the settings no connection line will come, so only the start of
            // the service can be awaited.
            return out.contains("server sucess") && (!named || out.contains("MQTT Broker Connected"));
        })) << out.constData();
        // The list of files mapped into the process. It exists only while the process runs, so it
        // is read before the console is told to end.
        QFile maps(QStringLiteral("/proc/%1/maps").arg(center.processId()));
        ASSERT_TRUE(maps.open(QIODevice::ReadOnly));
        const QByteArray mapped = maps.readAll();
        // Compared with `named`, so one line checks both directions: absent without a broker,
        // present with one.
        EXPECT_EQ(mapped.contains("/libmosquitto.so."), named);
        // No CA file is set here. The TLS library is mapped all the same, because libmosquitto
        // brings it.
        EXPECT_EQ(mapped.contains("/libssl.so"), named);
        center.terminate();
        ASSERT_TRUE(center.waitForFinished(15000));
    }
    QString error;
    EXPECT_EQ(loadMosquitto(&error, "libmosquitto-gone.so.1"), nullptr);
    EXPECT_TRUE(error.startsWith(QLatin1String("libmosquitto-gone.so.1: cannot open shared object file"))) << error.toStdString();
    // A library that can be opened but lacks the needed function: opening it is not enough to be
    // accepted.
    EXPECT_EQ(loadMosquitto(&error, "libz.so.1"), nullptr);
    EXPECT_EQ(error, QStringLiteral("libz.so.1: no mosquitto_lib_init"));
}

// Three consoles on one machine as dcrelay@.service runs them: homes <sites>/<port>, ports folders of
// their own, one broker, each link with its default client identifier.
TEST(MqttLink, ThreeCentersOnOneMachinePublishApartAndKeepTheirLinks)
{
    Broker broker;
    ASSERT_TRUE(broker.start()) << broker.output().constData();
    Subscriber sub(broker.port(), {"dtu/#"});
    ASSERT_TRUE(waitFor([&] { return sub.ready(); }));
    QTemporaryDir sites;
    struct Center {
        uint16_t port;
        std::string dtu;
        std::unique_ptr<Program> program;
        std::unique_ptr<DtuPeer> peer;
    };
    std::vector<Center> centers(3);
    // All three are started before any is waited for, so they come up side by side and reach the
    // broker at about the same time.
    for (size_t i = 0; i < centers.size(); ++i) {
        Center &c = centers[i];
        c.port = freePort();
        c.dtu = "1390000000" + std::to_string(i + 1);
        // Each home has a path of its own, and the default client identifier takes its last digits
        // from that path. This is all that keeps the three apart, as they share the host name.
        const QString home = sites.filePath(QString::number(c.port));
        ASSERT_TRUE(QDir().mkpath(home + QStringLiteral("/data")));
        QFile f(home + QStringLiteral("/SysConf.ini"));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("[Service_Param]\r\nService_Port=" + QByteArray::number(c.port) + "\r\nService_Type=UDP\r\n[MQTT]\r\n" +
                brokerConf(broker.port()));
        f.close();
        c.program = std::make_unique<Program>(bin("dcrelay"), QStringList{QStringLiteral("--headless"), QStringLiteral("--home"), home,
                                                                          QStringLiteral("--ports"),
                                                                          sites.filePath(QStringLiteral("run/")) + QString::number(c.port)});
    }
    for (Center &c : centers) {
        // The DTU registers only after the service runs: a UDP packet sent to a port nobody
        // listens on is lost.
        ASSERT_TRUE(c.program->waitOut(QStringLiteral("MQTT Broker Connected")) && c.program->waitOut(QStringLiteral("server sucess")))
            << c.program->out.constData() << c.program->err.constData();
        c.peer = std::make_unique<DtuPeer>(false, c.port, c.dtu);
        c.peer->registerSelf();
    }

    // Each DTU's status names the center that holds it; three centers, each running with its one DTU.
    std::set<QString> names;
    for (Center &c : centers) {
        const std::string topic = "dtu/" + c.dtu + "/status";
        ASSERT_TRUE(waitFor([&] {
            const auto s = sub.on(topic);
            return !s.empty() && field(s.back().payload, "state") == QLatin1String("online");
        })) << c.dtu;
        // The center's name is taken from the message, not worked out here, and then used to find
        // the state topic. This also shows that both messages name the center alike.
        const QString center = field(sub.on(topic).back().payload, "center");
        names.insert(center);
        const std::string state = "dtu/center/" + center.toStdString() + "/state";
        EXPECT_TRUE(waitFor([&] {
            const auto s = sub.on(state);
            return !s.empty() && field(s.back().payload, "state") == QLatin1String("running") &&
                   json(s.back().payload).value(QLatin1String("dtus")).toInt() == 1;
        })) << state;
    }
    EXPECT_EQ(names.size(), 3u);

    // A broker that met one identifier twice would close the older link, and each would come back
    // knocking the other off in turn.
    QTest::qWait(2500);
    // The link's first retry comes after 1 s, so a fight over one identifier would have shown in
    // these 2.5 s as a loss or a second connection.
    for (Center &c : centers) {
        EXPECT_EQ(c.program->count(QStringLiteral("MQTT Broker Connected")), 1) << c.program->out.constData();
        EXPECT_EQ(c.program->count(QStringLiteral("MQTT Broker Lost")), 0) << c.program->out.constData();
    }
    EXPECT_FALSE(broker.output().contains("already connected")) << broker.output().constData();
}

namespace {

// Runs openssl in `dir`; false when it fails.
bool openssl(const QString &dir, const QStringList &args)
{
    // A tool that is not installed or takes longer than 30 s counts as a failure too, because
    // waitForFinished then returns false.
    QProcess p;
    p.setWorkingDirectory(dir);
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(QStringLiteral("openssl"), args);
    return p.waitForFinished(30000) && p.exitCode() == 0;
}

// A CA of its own (ca.pem) and a server certificate for 127.0.0.1 signed by it; other.pem is a
// second CA that signed nothing here.
bool makeCertificates(const QString &dir)
{
    // The keys are left without a passphrase, since openssl would otherwise ask for one and the
    // test would hang.
    const QStringList ec = {QStringLiteral("-newkey"), QStringLiteral("ec"), QStringLiteral("-pkeyopt"),
                            QStringLiteral("ec_paramgen_curve:prime256v1"), QStringLiteral("-nodes")};
    QFile ext(dir + QStringLiteral("/ext.cnf"));
    ext.open(QIODevice::WriteOnly);
    // The console connects to an address, and TLS libraries compare an address with the
    // alternative names of the certificate. Signing a request does not copy such names by default,
    // so they are given in a file at that step.
    ext.write("subjectAltName=IP:127.0.0.1\n");
    ext.close();
    auto ca = [&](const char *name) {
        return openssl(dir, QStringList{QStringLiteral("req"), QStringLiteral("-x509")} + ec +
                                QStringList{QStringLiteral("-keyout"), QStringLiteral("%1.key").arg(QLatin1String(name)),
                                            QStringLiteral("-out"), QStringLiteral("%1.pem").arg(QLatin1String(name)),
                                            QStringLiteral("-days"), QStringLiteral("2"), QStringLiteral("-subj"),
                                            QStringLiteral("/CN=%1").arg(QLatin1String(name))});
    };
    // The order matters: the last step signs the server's request with the CA's key, so all three
    // files must exist by then. The first failure ends the chain.
    return ca("ca") && ca("other") &&
           openssl(dir, QStringList{QStringLiteral("req")} + ec +
                            QStringList{QStringLiteral("-keyout"), QStringLiteral("server.key"), QStringLiteral("-out"),
                                        QStringLiteral("server.csr"), QStringLiteral("-subj"), QStringLiteral("/CN=127.0.0.1")}) &&
           openssl(dir, {QStringLiteral("x509"), QStringLiteral("-req"), QStringLiteral("-in"), QStringLiteral("server.csr"),
                         QStringLiteral("-CA"), QStringLiteral("ca.pem"), QStringLiteral("-CAkey"), QStringLiteral("ca.key"),
                         QStringLiteral("-CAcreateserial"), QStringLiteral("-out"), QStringLiteral("server.pem"),
                         QStringLiteral("-days"), QStringLiteral("2"), QStringLiteral("-extfile"), QStringLiteral("ext.cnf")});
}

} // namespace

TEST(MqttLink, TlsWithTheBrokersCaAndNotWithAnother)
{
    QTemporaryDir certs;
    ASSERT_TRUE(makeCertificates(certs.path()));
    const uint16_t plainPort = freePort();
    const QByteArray dir = QFile::encodeName(certs.path());
    // The TLS listener for the console; a plain one for the test's subscriber.
    Broker broker("cafile " + dir + "/ca.pem\ncertfile " + dir + "/server.pem\nkeyfile " + dir +
                  "/server.key\nallow_anonymous true\nlistener " + QByteArray::number(plainPort) + " 127.0.0.1\n");
    ASSERT_TRUE(broker.start()) << broker.output().constData();
    Subscriber sub(plainPort, {"dtu/center/+/state"});
    ASSERT_TRUE(waitFor([&] { return sub.ready(); }));

    struct Case {
        const char *ca;
        const char *said;
        int boxes;
    };
    // The right CA connects. The second file is a valid CA that did not sign the server's
    // certificate, so verification fails during the connection. The third does not exist, so the
    // link is off before it tries to connect.
    for (const Case &c : {Case{"ca.pem", "MQTT Broker Connected 127.0.0.1:%1 (TLS)", 0},
                          Case{"other.pem", "MQTT Broker TLS Failed 127.0.0.1:%1 (TLS)", 1},
                          Case{"missing.pem", "MQTT Link Off: CA_File ", 1}}) {
        SCOPED_TRACE(c.ca);
        LinkFixture f;
        const QByteArray id = QByteArray("tls-") + c.ca;
        f.write(brokerConf(broker.port()) + "CA_File=" + dir + '/' + c.ca + "\r\nClient_ID=" + id + "\r\n");
        f.start();
        // The last case has no place for the port, and arg() then leaves the text as it is.
        const QString said = QString::fromLatin1(c.said).arg(broker.port());
        ASSERT_TRUE(waitFor([&] { return f.count(said) == 1; })) << f.lines.join(QLatin1Char('\n')).toStdString();
        // Posted boxes arrive from the event loop.
        EXPECT_TRUE(waitFor([&] { return int(f.boxes.boxes.size()) >= c.boxes; }));
        QTest::qWait(100);
        // Checked for equality after a short pause, so a box too many fails the test as well as
        // one too few.
        EXPECT_EQ(int(f.boxes.boxes.size()), c.boxes);
        if (c.boxes == 0) {
            // The state went in through the TLS listener and came out on the plain one, so
            // messages really pass and not only the handshake.
            ASSERT_TRUE(waitFor([&] { return !sub.on("dtu/center/" + id.toStdString() + "/state").empty(); }));
        }
    }
}

TEST(MqttLink, BrokerStoppedUnderTrafficLosesNothing)
{
    LinkRun run;
    ASSERT_TRUE(run.start({"dtu/+/up"}, {}, false));
    LinkFixture &f = run.f;
    Subscriber &sub = *run.subscriber;
    Broker &broker = run.broker;
    DtuPeer dtu(false, f.dtuPort, "13900000066");
    ASSERT_TRUE(run.registered(dtu));

    // Frames keep coming while the broker goes away and comes back: those in flight to the broker
    // when it went are sent again, the rest wait in the queue.
    constexpr int kFrames = 1500;
    // The broker goes after frame 500 and returns after frame 1000, so about 500 frames are sent
    // while it is away. No queue size is set, and 1500 payloads of 7 bytes are far below the
    // default of 128 MiB, so nothing may be dropped.
    for (int k = 0; k < kFrames; ++k) {
        const QByteArray p = peerPayload(k);
        dtu.send(0x09, Bytes(p.begin(), p.end()));
        if (k == 500)
            broker.stop();
        if (k == 1000) {
            ASSERT_TRUE(broker.start());
        }
        // The console runs in this process, and the wait lets its event loop read the frames.
        // Sending all of them in one go could overflow the UDP socket's buffer and lose frames
        // before the console sees them.
        if (k % 5 == 0)
            QTest::qWait(1);
    }
    // Kept as a set, because a message in flight when the broker stopped may be delivered twice at
    // QoS 1. When the wait fails, the numbers still missing are printed.
    std::set<QByteArray> seen;
    ASSERT_TRUE(waitFor([&] {
        for (const auto &m : sub.on("dtu/13900000066/up"))
            seen.insert(m.payload);
        return int(seen.size()) == kFrames;
    }, 20000)) << seen.size() << " of " << kFrames << [&] {
        std::string o;
        for (int k = 0; k < kFrames; ++k)
            if (!seen.count(peerPayload(k)))
                o += " " + std::to_string(k);
        return o;
    }() << f.lines.filter(QStringLiteral("MQTT")).join(QLatin1Char('\n')).toStdString();
    EXPECT_EQ(f.log().count(", Receive Data DTU ID:13900000066"), kFrames);
    EXPECT_EQ(f.count(QStringLiteral(" 0 dropped while away")), 1);
}

TEST(MqttLink, AFrozenBrokerSlowsNoDtuAndTheDropsAreCounted)
{
    LinkRun run;
    constexpr int kQueue = 200;
    ASSERT_TRUE(run.start({"dtu/+/up"}, "Queue_Size=" + QByteArray::number(kQueue) + "\r\n"));
    LinkFixture &f = run.f;
    Subscriber &sub = *run.subscriber;
    Broker &broker = run.broker;
    DtuPeer dtu(false, f.dtuPort, "13900000055");
    ASSERT_TRUE(run.registered(dtu));

    // 8 MB while the broker reads nothing: more than the sockets hold, so the queue fills and drops.
    broker.freeze(true);
    constexpr int kFrames = 8000;
    for (int k = 0; k < kFrames; ++k) {
        QByteArray p = peerPayload(k);
        // Fills the payload up to exactly 1000 bytes with the low byte of k. The loop at the end
        // builds the same bytes again to look a frame up.
        p += QByteArray(1000 - p.size(), char(k));
        dtu.send(0x09, Bytes(p.begin(), p.end()));
        if (k % 20 == 0) {
            QTest::qWait(1);
            dtu.poll();
        }
    }
    // Every frame acknowledged and logged while the broker stood still.
    EXPECT_TRUE(waitFor([&] {
        dtu.poll();
        // One acknowledgement for each frame: a link that waited for the broker would hold the
        // console up, and these would not all come while the broker is frozen.
        return dtu.count(0x85) == kFrames;
    })) << dtu.count(0x85);
    EXPECT_EQ(f.log().count(", Receive Data DTU ID:13900000055"), kFrames);
    EXPECT_EQ(f.count(QStringLiteral("MQTT Queue Full: 200 messages held")), 1);

    broker.freeze(false);
    ASSERT_TRUE(waitFor([&] { return f.count(QStringLiteral("MQTT Queue Has Room Again: ")) == 1; }, 20000));
    const QString said = f.lines.filter(QStringLiteral("MQTT Queue Has Room Again: ")).value(0);
    // Takes the first word after the last colon of the line, the number of drops. If the line were
    // absent, this would give 0 and the next check would fail.
    const int dropped = said.section(QLatin1Char(':'), -1).trimmed().section(QLatin1Char(' '), 0, 0).toInt();
    EXPECT_GT(dropped, 0);
    std::set<QByteArray> seen;
    ASSERT_TRUE(waitFor([&] {
        for (const auto &m : sub.on("dtu/13900000055/up"))
            seen.insert(m.payload);
        // Arrived and dropped together must give every frame sent, so a message lost without being
        // counted fails the test. How many are dropped depends on the sockets' buffers and is not
        // fixed.
        return int(seen.size()) + dropped == kFrames;
    }, 20000)) << seen.size() << " + " << dropped;
    // What was dropped is the oldest of what waited: the newest frames all arrived.
    for (int k = kFrames - kQueue; k < kFrames; ++k) {
        QByteArray p = peerPayload(k);
        p += QByteArray(1000 - p.size(), char(k));
        EXPECT_TRUE(seen.count(p)) << k;
    }
}

// mosquitto_pub, the broker's own command-line client, publishing once at QoS 1.
bool mosquittoPub(uint16_t port, const QStringList &options, const QByteArray &topic, const QByteArray &payload)
{
    // The payload goes on the command line, so it cannot hold a zero byte. The options come last
    // and add the retain flag or the protocol version.
    QProcess pub;
    pub.start(QStringLiteral("mosquitto_pub"), QStringList{QStringLiteral("-h"), QStringLiteral("127.0.0.1"),
                                                           QStringLiteral("-p"), QString::number(port),
                                                           QStringLiteral("-q"), QStringLiteral("1"),
                                                           QStringLiteral("-t"), QString::fromLatin1(topic),
                                                           QStringLiteral("-m"), QString::fromLatin1(payload)} +
                                                   options);
    return pub.waitForFinished(10000) && pub.exitStatus() == QProcess::NormalExit && pub.exitCode() == 0;
}

// A retained down message would reach the DTU again at every new subscription: refused, whether the
// broker held it when the console subscribed or it was published while the console was connected.
TEST(MqttLink, RetainedDownMessagesAreRefusedStoredOrLive)
{
    Broker broker;
    ASSERT_TRUE(broker.start()) << broker.output().constData();
    Subscriber sub(broker.port(), {"dtu/+/down/result"});
    ASSERT_TRUE(waitFor([&] { return sub.ready(); }));
    const QByteArray down = "dtu/13900000044/down";
    // Published before the console exists, so the broker delivers it from its store when the link
    // subscribes.
    ASSERT_TRUE(mosquittoPub(broker.port(), {QStringLiteral("-r")}, down, "stored"));

    LinkFixture f;
    ASSERT_TRUE(f.connect(broker.port()));
    auto results = [&] {
        std::vector<std::string> out;
        for (const auto &m : sub.on("dtu/13900000044/down/result"))
            out.push_back(field(m.payload, "result").toStdString());
        return out;
    };
    ASSERT_TRUE(waitFor([&] { return results().size() == 1; }));
    // The DTU has not registered yet, but the answer is not "not on line": the retain flag is
    // judged first.
    EXPECT_EQ(results()[0], "retained");

    DtuPeer dtu(false, f.dtuPort, "13900000044");
    dtu.registerSelf();
    user_info info{};
    ASSERT_TRUE(waitFor([&] { return f.console->library().get_user_at(0, &info) == 0; }));
    struct Case {
        const char *what;
        QStringList options;
        const char *result;
    };
    // A broker clears the retain flag on a live message for a client that has already subscribed,
    // unless that client asked with MQTT 5 to have it kept. Without that request the first two
    // cases would be answered "sent".
    const Case cases[] = {
        {"retained, MQTT 5", {QStringLiteral("-V"), QStringLiteral("mqttv5"), QStringLiteral("-r")}, "retained"},
        {"retained, MQTT 3.1.1", {QStringLiteral("-r")}, "retained"},
        {"not retained", {QStringLiteral("-V"), QStringLiteral("mqttv5")}, "sent"},
    };
    // Starts at 1 because the stored message has already been answered; result n belongs to the
    // case being run.
    size_t n = 1;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(mosquittoPub(broker.port(), c.options, down, "hello"));
        ASSERT_TRUE(waitFor([&] { return results().size() == n + 1; }));
        EXPECT_EQ(results()[n], c.result);
        ++n;
    }
    // Only the one that was not retained reached the DTU.
    ASSERT_TRUE(waitFor([&] {
        dtu.poll();
        return dtu.count(0x89) >= 1;
    }));
    QTest::qWait(200);
    dtu.poll();
    // Checked again after the pause, so that a refused message delivered late would be noticed.
    EXPECT_EQ(dtu.count(0x89), 1);
    // Two and not three: the stored message was 6 bytes long, so its refusal does not match the
    // length 5 of "hello".
    EXPECT_EQ(f.count(QStringLiteral(", MQTT Send Refused DTU ID:13900000044  retained  Data Len:5")), 2);
    EXPECT_EQ(f.count(QStringLiteral(", MQTT Send Data DTU ID:13900000044  Send Data Len:5")), 1);
}

// The console stopped for 10 s while 100 DTUs go on sending: the drain that follows takes every
// packet that waited at once. The broker was there all along, so the whole burst reaches it.
TEST(MqttLink, TheBurstAfterAStallReachesTheBrokerWhole)
{
    Broker broker;
    ASSERT_TRUE(broker.start()) << broker.output().constData();
    Subscriber sub(broker.port(), {"dtu/+/up"});
    ASSERT_TRUE(waitFor([&] { return sub.ready(); }));
    TestHome home;
    const uint16_t port = freePort();
    // TCP, so that what the DTUs send during the stall waits in the connection. UDP packets would
    // be thrown away once the socket's buffer is full.
    home.writeSettings(QByteArray::number(port), "TCP", "3", "0");
    {
        QFile ini(home.dir.filePath(QStringLiteral("SysConf.ini")));
        ini.open(QIODevice::Append);
        ini.write("[MQTT]\r\n" + brokerConf(broker.port()));
    }
    Program center(bin("dcrelay"), {QStringLiteral("--headless"), QStringLiteral("--home"), home.path()});
    ASSERT_TRUE(center.waitOut(QStringLiteral("MQTT Broker Connected 127.0.0.1:")));

    // 100 DTUs at 20 packets a second make 20,000 packets in the 10 s of the stall.
    constexpr int kDtus = 100, kRate = 20, kStallS = 10;
    // The wait for an acknowledgement, 30 s, is longer than the stall, so no simulated DTU gives
    // up during it. They send for 14 s and so go on after the console has resumed.
    Program sim(bin("dtusim"), {QStringLiteral("--tcp"), QStringLiteral("--port"), QString::number(port),
                                QStringLiteral("--count"), QString::number(kDtus), QStringLiteral("--rate"),
                                QString::number(kRate), QStringLiteral("--status-interval"), QStringLiteral("0"),
                                QStringLiteral("--ack-timeout"), QString::number(kStallS + 20),
                                QStringLiteral("--duration"), QString::number(kStallS + 4), QStringLiteral("--summary"),
                                QStringLiteral("kv"), QStringLiteral("-q")});
    // All DTUs must be registered before the console is stopped, or some would have no data
    // waiting when it goes on.
    ASSERT_TRUE(center.waitCount(QStringLiteral(", Register Data DTU ID:"), kDtus));
    const pid_t pid = pid_t(center.proc.processId());
    ::kill(pid, SIGSTOP);
    QTest::qWait(kStallS * 1000);
    ::kill(pid, SIGCONT);
    ASSERT_TRUE(sim.waitExit(40000));
    auto kv = summary(sim.out);
    const int sent = kv[QStringLiteral("data_sent")].toInt();
    // More than the stall alone would give, so the packets sent during it are surely part of the
    // total.
    EXPECT_GT(sent, kDtus * kRate * kStallS);
    EXPECT_EQ(kv[QStringLiteral("acks")].toInt(), sent);

    int got = 0;
    // The result of the wait is not checked here. If messages are missing, the comparison below
    // fails and shows both numbers.
    waitFor([&] {
        got = int(sub.messages().size());
        return got >= sent;
    }, 30000);
    // The center's log writer has them a moment after the drain.
    waitFor([&] { return home.logs().count(", Receive Data DTU ID:") >= sent; }, 5000);
    const QByteArray log = home.logs();
    EXPECT_EQ(got, sent);
    EXPECT_EQ(log.count(", Receive Data DTU ID:"), sent);
    EXPECT_FALSE(log.contains("MQTT Queue Full")) << log.mid(log.indexOf("MQTT Queue Full"), 120).constData();
}

// While the broker is away the queue holds Queue_Bytes' worth of messages: each counts its topic,
// payload and receive time and a fixed overhead. Past that the oldest go, counted; the newest all
// arrive once the broker is back.
TEST(MqttLink, AwayTheQueueHoldsQueueBytesAndDropsTheOldest)
{
    LinkRun run;
    // The least value that Queue_Bytes accepts, so the queue fills with few frames.
    constexpr int64_t kBytes = 1 << 20;
    ASSERT_TRUE(run.start({"dtu/+/up", "dtu/+/status"}, "Queue_Bytes=" + QByteArray::number(kBytes) + "\r\n", false));
    LinkFixture &f = run.f;
    Subscriber &sub = *run.subscriber;
    Broker &broker = run.broker;
    DtuPeer dtu(false, f.dtuPort, "13900000033");
    ASSERT_TRUE(run.registered(dtu));
    // Only up messages wait from here on.
    ASSERT_TRUE(waitFor([&] { return !sub.on("dtu/13900000033/status").empty(); }));
    // dtu/13900000033/up, 1000 bytes, 2026-12-31T16:00:00Z
    constexpr int64_t kCost = 18 + 1000 + 20 + MqttClient::kMessageOverhead;
    // Rounded down, since a message that does not fit whole is not held. At 1038 bytes before the
    // overhead at most 1010 fit, so 2000 frames are sure to overflow the queue.
    constexpr int kHeld = int(kBytes / kCost), kFrames = 2000;
    // Every payload has exactly 1000 bytes, so all messages cost the same and the number held can
    // be worked out in advance.
    auto payload = [](int k) {
        QByteArray p = peerPayload(k);
        return p + QByteArray(1000 - p.size(), char(k));
    };

    broker.stop();
    ASSERT_TRUE(waitFor([&] { return f.count(QStringLiteral("MQTT Broker Lost 127.0.0.1:")) == 1; }));
    // The limit named in the line comes from the settings: 1048576 bytes are written as 1 MiB,
    // with no number of messages because Queue_Size is not set.
    EXPECT_EQ(f.count(QStringLiteral("), queueing up to 1 MiB")), 1);
    for (int k = 0; k < kFrames; ++k) {
        const QByteArray p = payload(k);
        dtu.send(0x09, Bytes(p.begin(), p.end()));
        if (k % 20 == 0)
            QTest::qWait(1);
    }
    ASSERT_TRUE(waitFor([&] { return f.count(QStringLiteral(", Receive Data DTU ID:13900000033")) == kFrames; }));
    EXPECT_EQ(f.count(QStringLiteral("MQTT Queue Full: %1 messages held (").arg(kHeld)), 1)
        << f.lines.filter(QStringLiteral("MQTT")).join(QLatin1Char('\n')).toStdString();

    ASSERT_TRUE(broker.start());
    std::set<QByteArray> seen;
    ASSERT_TRUE(waitFor([&] {
        for (const auto &m : sub.on("dtu/13900000033/up"))
            seen.insert(m.payload);
        // The set only grows, so if more messages arrived than the queue should hold, the wait
        // would pass the number and fail.
        return int(seen.size()) == kHeld;
    }, 20000)) << seen.size();
    for (int k = kFrames - kHeld; k < kFrames; ++k)
        EXPECT_TRUE(seen.count(payload(k))) << k;
    // The two numbers together make the 2000 frames: each was either held for the broker or
    // counted as dropped.
    EXPECT_EQ(f.count(QStringLiteral(", %1 messages queued, %2 dropped while away").arg(kHeld).arg(kFrames - kHeld)), 1)
        << f.lines.filter(QStringLiteral("MQTT")).join(QLatin1Char('\n')).toStdString();
}
