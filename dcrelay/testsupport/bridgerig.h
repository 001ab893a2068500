// A console (service, event loop, bridge) over a home folder of its own, dtusim DTUs behind it
// and QSerialPort clients on its ports: what each DTU receives, what comes back, the event lines.
#pragma once

#include "assembly.h"
#include "bridge/routing.h"
#include "bridge_testutil.h"
#include "console/console.h"
#include "platform/msgbox.h"
#include "platform/vport.h"

#include <QCoreApplication>
#include <QMap>
#include <QProcess>
#include <QRegularExpression>
#include <QSerialPort>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

namespace bridgetest {

using namespace dcrelay;

inline QString idOf(int n) { return QStringLiteral("%1").arg(n, 11, 10, QLatin1Char('0')); }

// One console (service, event loop, bridge) over a home folder of its own, and dtusim DTUs.
class Rig {
public:
    BridgeTables tables; // what the console loads at start
    QStringList lines;   // every event line, in order
    QStringList boxes;   // every message box text

    Rig()
    {
        setMessageHandler([this](const QString &text, const QString &, MsgIcon, MsgButtons) {
            boxes << text;
            return MsgAnswer::Ok;
        });
    }
    ~Rig()
    {
        for (auto &sim : sims_) {
            sim->terminate();
            sim->waitForFinished(5000);
        }
        features.reset();
        console.reset();
        setMessageHandler({});
    }

    void port(int i, int number, uint8_t protocol, uint8_t groupSize = 1, uint8_t type = 0, uint8_t start = 0,
              uint8_t units = 0)
    {
        tables.port_table[i] = port_entry{uint8_t(number), protocol, type, start, units, groupSize};
    }
    void module(int i, int portNumber, int id)
    {
        tables.module_table[i].port_number = uint8_t(portNumber);
        std::memcpy(tables.module_table[i].dtu_id, idOf(id).toLatin1().constData(), 11);
    }
    QString portsDir() const { return home_.path() + "/ports"; }
    QString home() const { return home_.path(); }

    // Starts the console as the program does and waits until the ports of the table exist.
    bool start(int expectPorts)
    {
        udpPort_ = bridgetest::freeUdpPort();
        if (!bridgetest::writeServiceSettings(home_.path(), udpPort_))
            return false;
        if (!savePorts(tables, home_.path()) || !saveModules(tables, home_.path()))
            return false;
        console = std::make_unique<Console>(Console::Options{home_.path(), portsDir(), {}, {}});
        features = attachFeatures(*console);
        console->setShowDebug(true);
        QObject::connect(console.get(), &Console::textAdded, [this](const QString &t) {
            if (t.startsWith(QLatin1String("Event Time:")))
                lines << t;
        });
        console->load();
        return QTest::qWaitFor(
            [&] {
                int made = 0;
                for (int i = 0; i < kPortCount; ++i)
                    made += console->bridge().port(i)->isServing();
                return made == expectPorts;
            },
            10000);
    }

    // `count` DTUs from identifier `first`; waits until all have registered.
    bool startSim(int count, int first, const QStringList &extra = {})
    {
        auto sim = std::make_unique<QProcess>();
        QProcess *p = sim.get();
        QObject::connect(p, &QProcess::readyReadStandardError, [this, p] { simLog_ += p->readAllStandardError(); });
        const int before = countEnding(", Register Data DTU ID:");
        p->start(QCoreApplication::applicationDirPath() + "/dtusim",
                 QStringList{"--udp", "--port", QString::number(udpPort_), "--count", QString::number(count),
                             "--first-id", QString::number(first), "--status-interval", "0", "--device", "echo"} +
                     extra);
        sims_.push_back(std::move(sim));
        return p->waitForStarted(5000) &&
               QTest::qWaitFor([&] { return countEnding(", Register Data DTU ID:") >= before + count; }, 10000);
    }

    // The 0x89 payloads DTU `id` has logged, in order.
    QList<QByteArray> received(int id)
    {
        QList<QByteArray> out;
        static const QRegularExpression re(QStringLiteral("(\\d{11}) user data, \\d+ bytes: ([0-9A-Fa-f ]*)"));
        for (const QString &line : QString::fromUtf8(simLog_).split('\n')) {
            const auto m = re.match(line);
            if (m.hasMatch() && m.captured(1) == idOf(id))
                out << QByteArray::fromHex(m.captured(2).toLatin1());
        }
        return out;
    }

    QSerialPort &client(int number)
    {
        auto &c = clients_[number];
        if (!c) {
            c = std::make_unique<QSerialPort>();
            c->setPortName(portsDir() + "/COM" + QString::number(number));
            c->setBaudRate(QSerialPort::Baud9600);
            EXPECT_TRUE(c->open(QIODevice::ReadWrite)) << number;
        }
        return *c;
    }

    // Writes one frame and waits until the bridge has read it.
    bool writeFrame(int number, const QByteArray &frame)
    {
        QSerialPort &c = client(number);
        if (!QTest::qWaitFor([&] { return console->bridge().portInUse(indexOf(number)); }, 5000))
            return false;
        const int before = countEnding(", Receive Data COM");
        c.write(frame);
        c.flush();
        return QTest::qWaitFor([&] { return countEnding(", Receive Data COM") > before; }, 5000);
    }

    // Everything port `number` has received so far, once it holds at least `n` bytes.
    QByteArray readPort(int number, int n)
    {
        QByteArray &got = arrived_[number];
        (void)QTest::qWaitFor(
            [&] {
                got += client(number).readAll();
                return got.size() >= n;
            },
            5000);
        return got;
    }

    int indexOf(int number) const
    {
        for (int i = 0; i < kPortCount; ++i)
            if (tables.port_table[i].port_number == number)
                return i;
        return -1;
    }
    int countEnding(const QString &ending) const
    {
        int n = 0;
        for (const QString &l : lines)
            n += l.contains(ending);
        return n;
    }
    // The event lines from `from` on, without their times.
    QStringList endings(int from = 0) const
    {
        QStringList out;
        for (int i = from; i < lines.size(); ++i)
            out << lines[i].mid(lines[i].indexOf(QLatin1String(", ")));
        return out;
    }

    std::unique_ptr<Console> console;
    std::unique_ptr<Features> features; // goes first

private:
    QTemporaryDir home_;
    int udpPort_ = 0;
    std::vector<std::unique_ptr<QProcess>> sims_;
    QByteArray simLog_;
    QMap<int, std::shared_ptr<QSerialPort>> clients_;
    QMap<int, QByteArray> arrived_;
};

inline QByteArray bytes(std::initializer_list<int> b)
{
    QByteArray out;
    for (int x : b)
        out.append(char(x));
    return out;
}

} // namespace bridgetest
