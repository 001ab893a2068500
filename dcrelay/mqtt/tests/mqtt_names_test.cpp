// The broker link's settings and topic names: pure functions over bytes and files.
#include "mqtt/mqttsettings.h"
#include "mqtt/topics.h"

#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace dcrelay;

namespace {

// What one read gave. After a refusal s holds the defaults, not a half-read section:
// readMqttSettings resets its output first and fills it only when the values were accepted or the
// link is off.
struct Read {
    bool ok;
    MqttSettings s;
    QString error;
};

// Reads the given text through a real file in a folder made for this call and removed on return.
// The folder's path goes into the default client identifier, so two calls with the same text give
// two identifiers.
Read readWith(const QByteArray &ini)
{
    QTemporaryDir dir;
    QFile f(dir.filePath(QStringLiteral("SysConf.ini")));
    f.open(QIODevice::WriteOnly);
    // Another section comes first, so the text must bring its own [MQTT] header.
    f.write("[Service_Param]\r\nService_Port=5002\r\n" + ini);
    f.close();
    Read r;
    r.ok = readMqttSettings(dir.path(), &r.s, &r.error);
    return r;
}

} // namespace

TEST(MqttSettings, OffDefaultsAndValues)
{
    EXPECT_FALSE(readWith("").s.enabled());
    EXPECT_FALSE(readWith("[mqtt]\r\nHost=\r\nQoS=9\r\n").s.enabled()); // off: nothing else is read

    // Section and key in lower case, with blanks around the equals sign: the key is still found
    // and the value comes without the blanks.
    const Read d = readWith("[mqtt]\r\nhost = broker.local\r\n");
    ASSERT_TRUE(d.ok);
    EXPECT_EQ(d.s.host, QStringLiteral("broker.local"));
    EXPECT_EQ(d.s.port, 1883);
    // Two consoles of one machine (two homes) get identifiers of their own.
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^dcrelay-.+-[0-9a-f]{8}$")).match(d.s.clientId).hasMatch())
        << d.s.clientId.toStdString();
    // The host name part is the same in both; only the eight digits hashed from the folder's path
    // differ.
    EXPECT_NE(d.s.clientId, readWith("[mqtt]\r\nhost = broker.local\r\n").s.clientId);
    EXPECT_EQ(d.s.prefix, QStringLiteral("dtu"));
    EXPECT_EQ(d.s.qos, 1);
    EXPECT_FALSE(d.s.jsonUp);
    EXPECT_EQ(d.s.queueBytes, 128 << 20);
    EXPECT_EQ(d.s.queueLimit, 0);

    // Longer than the 63 characters the service keys are cut to.
    const QByteArray ca = "/etc/ssl/private/a-rather-long-folder-name-for-certificates/broker-ca.pem";
    const QByteArray password = QByteArray(80, 'p');
    const Read v = readWith("[MQTT]\r\nHost=10.0.0.5\r\nCA_File=\"" + ca + "\"\r\nPassword=" + password +
                            "\r\nUser=u\r\nTopic_Prefix=site/a\r\nQoS=2\r\nUp_Format=JSON\r\nQueue_Size=5\r\nQueue_Bytes=3000000\r\n");
    ASSERT_TRUE(v.ok) << v.error.toStdString();
    // The text has no Port key: naming a CA file is enough to move the default from 1883 to 8883.
    EXPECT_EQ(v.s.port, 8883);
    EXPECT_EQ(v.s.caFile, QString::fromLatin1(ca));
    EXPECT_EQ(v.s.password, QString::fromLatin1(password));
    EXPECT_EQ(v.s.prefix, QStringLiteral("site/a"));
    EXPECT_EQ(v.s.qos, 2);
    EXPECT_TRUE(v.s.jsonUp);
    EXPECT_EQ(v.s.queueLimit, 5);
    EXPECT_EQ(v.s.queueBytes, 3000000);
}

TEST(MqttSettings, BadValuesAreRefusedByName)
{
    struct Case {
        QByteArray line;
        const char *named;
    };
    // One broken rule per line. Queue_Bytes=1000 is below the least value of 1048576, 64M is not a
    // plain number, and a/b is refused as a client identifier although a prefix may hold a slash,
    // as site/a does above.
    for (const Case &c : {Case{"QoS=3", "QoS=3"}, Case{"Port=0", "Port=0"}, Case{"Port=abc", "Port=abc"},
                          Case{"Queue_Size=-1", "Queue_Size=-1"}, Case{"Queue_Bytes=1000", "Queue_Bytes=1000"},
                          Case{"Queue_Bytes=64M", "Queue_Bytes=64M"}, Case{"Keep_Alive=2", "Keep_Alive=2"},
                          Case{"Up_Format=xml", "Up_Format=xml"}, Case{"Topic_Prefix=a/#", "Topic_Prefix=a/#"},
                          Case{"Topic_Prefix=/a", "Topic_Prefix=/a"}, Case{"Client_ID=a/b", "Client_ID=a/b"},
                          Case{"Client_ID=+", "Client_ID=+"}}) {
        const Read r = readWith("[MQTT]\r\nHost=h\r\nPassword=hidden\r\n" + c.line + "\r\n");
        EXPECT_FALSE(r.ok) << c.line.constData();
        EXPECT_TRUE(r.error.contains(QLatin1String(c.named))) << r.error.toStdString();
        EXPECT_FALSE(r.error.contains(QLatin1String("hidden")));
    }
}

TEST(MqttTopics, IdentifiersStayInTheirOwnLevel)
{
    struct Case {
        QByteArray id, level;
    };
    // The percent sign is escaped too, or the identifiers "a/b" and "a%2Fb" would share one level.
    // The last identifier is given with its length because a zero byte would end a C string.
    for (const Case &c : {Case{"13912345678", "13912345678"}, Case{"a/b+c#d%", "a%2Fb%2Bc%23d%25"},
                          Case{QByteArray("1\r\n\x00\xFF ", 6), "1%0D%0A%00%FF%20"}}) {
        const QByteArray level = topicLevel(c.id.constData(), int(c.id.size()));
        EXPECT_EQ(level, c.level);
        QByteArray back;
        const bool parsed = downTopicId("dtu", "dtu/" + level + "/down", &back);
        // No identifier of the library holds a zero byte: such a down topic names none.
        EXPECT_EQ(parsed, !c.id.contains('\0')) << level.constData();
        if (parsed) {
            EXPECT_EQ(back, c.id);
        }
    }
    QByteArray id;
    // Twelve characters are one more than the longest identifier accepted above. The limit counts
    // decoded bytes: a%2Fb%2Bc%23d%25 has 16 characters but names 8 bytes, and passes.
    for (const char *topic : {"dtu//down", "dtu/123456789012/down", "dtu/1/2/down", "dtu/1/down/result",
                              "other/1/down", "dtux1/down", "dtu/%4/down", "dtu/%zz/down", "dtu/1/up"})
        EXPECT_FALSE(downTopicId("dtu", topic, &id)) << topic;
    EXPECT_TRUE(downTopicId("site/a", "site/a/139%2F1/down", &id));
    EXPECT_EQ(id, QByteArray("139/1"));
}

TEST(MqttTopics, Payloads)
{
    DtuStatus s;
    s.online = true;
    // Addresses are numbers with the first part in the high byte: 0x7F000001 is 127.0.0.1.
    s.gatewayIp = 0x7F000001;
    s.gatewayPort = 40000;
    s.terminalIp = 0x0A010203;
    s.terminalPort = 4660;
    s.loginTime = 1709280005;
    // Compared byte for byte, so the alphabetical order of the keys and the absence of blanks are
    // part of what is checked. An online status tells the login time, an offline one the time
    // passed in.
    EXPECT_EQ(statusPayload(s, "c1", 0),
              QByteArray(R"({"center":"c1","gateway":"127.0.0.1:40000","login_time":"2024-03-01T08:00:05Z",)"
                         R"("login_utc":1709280005,"state":"online","terminal":"10.1.2.3:4660"})"));
    EXPECT_EQ(statusPayload(DtuStatus{}, "c1", 1709280006),
              QByteArray(R"({"center":"c1","state":"offline","time":"2024-03-01T08:00:06Z","utc":1709280006})"));
    // The bytes 00 7B FF make the four base64 characters AHv/ with no padding.
    const uint8_t bytes[] = {0x00, 0x7B, 0xFF};
    EXPECT_EQ(upJson("139", bytes, 3, 1709280005),
              QByteArray(R"({"data":"AHv/","dtu":"139","time":"2024-03-01T08:00:05Z","utc":1709280005})"));
    EXPECT_EQ(resultPayload("too long", "c1", 1085), QByteArray(R"({"center":"c1","length":1085,"result":"too long"})"));
}
