// A console home for the capture's end-to-end tests: the service on a port of its own, [Capture]
// as the test gives it, data/ for the daily log; and what the tests read back from it.
#pragma once

#include "bridge/tables.h"
#include "capture/capturefiles.h"
#include "freeport.h"
#include "program.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <cstring>
#include <map>
#include <utility>
#include <vector>

inline QString bin(const char *name) { return QCoreApplication::applicationDirPath() + "/" + name; }

struct CaptureHome {
    QTemporaryDir dir;
    uint16_t port = freeLoopbackPort();

    CaptureHome(bool tcp, const QByteArray &capture) { write(dir.path(), tcp, capture); }
    // A home in `path` (a mount point the test made, say).
    CaptureHome(const QString &path, bool tcp, const QByteArray &capture) : root(path) { write(path, tcp, capture); }

    QString path() const { return root.isEmpty() ? dir.path() : root; }
    QString captureFolder() const { return path() + "/capture"; }
    QStringList files() const
    {
        QStringList out;
        for (const QString &name : dcrelay::CaptureFiles::list(captureFolder()))
            out << captureFolder() + u'/' + name;
        return out;
    }
    // Every line of every daily log, without its "Event Time:..., " (times aside).
    QStringList logLines() const
    {
        QStringList out;
        for (const QString &name : QDir(path() + "/data").entryList({"*Msg.txt"}, QDir::Files, QDir::Name)) {
            QFile f(path() + "/data/" + name);
            if (!f.open(QIODevice::ReadOnly))
                continue;
            for (const QByteArray &line : f.readAll().split('\n'))
                if (!line.trimmed().isEmpty())
                    out << QString::fromUtf8(line.trimmed()).remove(QRegularExpression(QStringLiteral("^Event Time:[^,]*")));
        }
        return out;
    }
    // COM5 speaking Modbus, four slaves a DTU, DTUs 00000000001 and 00000000002 mapped to it.
    void addModbusPort() const
    {
        dcrelay::BridgeTables t;
        t.port_table[0] = dcrelay::port_entry{5, dcrelay::siemens_modbus, 0, 0, 0, 4};
        for (int i = 0; i < 2; ++i) {
            t.module_table[i].port_number = 5;
            std::memcpy(t.module_table[i].dtu_id, i == 0 ? "00000000001" : "00000000002", 11);
        }
        EXPECT_TRUE(dcrelay::savePorts(t, path()) && dcrelay::saveModules(t, path()));
    }
    QStringList programArgs() const { return {"--headless", "--home", path(), "--ports", path() + "/ports"}; }

private:
    void write(const QString &home, bool tcp, const QByteArray &capture)
    {
        QDir(home).mkdir("data");
        QFile ini(home + "/SysConf.ini");
        EXPECT_TRUE(ini.open(QIODevice::WriteOnly));
        ini.write(QStringLiteral("[Service_Param]\r\nService_Port=%1\r\nService_Type=%2\r\nLogin_Time_Interval=5\r\n"
                                 "Refresh_Time_Interval=0\r\n[Capture]\r\n")
                      .arg(port)
                      .arg(tcp ? "TCP" : "UDP")
                      .toLatin1() +
                  capture);
    }
    QString root;
};

// What dtusim -v logged it sent ('>') and received ('<'), per DTU, in order, as hex without blanks.
using Exchanges = std::map<QString, std::vector<std::pair<QChar, QString>>>;
inline Exchanges dtusimFrames(const QByteArray &log)
{
    Exchanges out;
    static const QRegularExpression re(QStringLiteral("^\\S+ (\\S{11}) ([<>]) ([0-9A-F ]+)$"));
    for (const QByteArray &line : log.split('\n')) {
        const QRegularExpressionMatch m = re.match(QString::fromLatin1(line));
        if (m.hasMatch())
            out[m.captured(1)].emplace_back(m.captured(2)[0], m.captured(3).remove(u' ').toLower());
    }
    return out;
}

// Ends a console the way a service stop does, and waits for it.
inline void quitConsole(Program &console)
{
    console.proc.terminate();
    EXPECT_TRUE(console.waitExit(30000));
}
