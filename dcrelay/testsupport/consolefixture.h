// What the console tests share: a home folder of their own, a recorder in place of message boxes,
// and bounded waits that keep the event loop running.
#pragma once

#include "platform/msgbox.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace dcrelay::test {

// Runs the event loop until `done` holds or `ms` pass; returns whether it holds.
inline bool waitFor(const std::function<bool()> &done, int ms = 10000)
{
    QDeadlineTimer deadline(ms);
    while (!done()) {
        if (deadline.hasExpired())
            return false;
        QTest::qWait(2);
    }
    return true;
}

// A program built beside the tests (dcrelay, dtusim).
inline QString bin(const char *name)
{
    return QCoreApplication::applicationDirPath() + QLatin1Char('/') + QLatin1String(name);
}

// dtusim's "key=value" summary.
inline std::map<QString, QString> summary(const QByteArray &out)
{
    std::map<QString, QString> kv;
    for (const QByteArray &line : out.split('\n')) {
        const int eq = line.indexOf('=');
        if (eq > 0)
            kv[QString::fromLatin1(line.left(eq))] = QString::fromLatin1(line.mid(eq + 1));
    }
    return kv;
}

// A home folder with data/ and, on request, a SysConf.ini.
struct TestHome {
    QTemporaryDir dir;
    TestHome() { QDir(dir.path()).mkpath(QStringLiteral("data")); }
    QString path() const { return dir.path(); }
    void writeSettings(const QByteArray &port, const QByteArray &type, const QByteArray &login = "3",
                       const QByteArray &refresh = "30") const
    {
        QFile f(dir.filePath(QStringLiteral("SysConf.ini")));
        f.open(QIODevice::WriteOnly);
        f.write("[Service_Param]\r\nService_IP=127.0.0.1\r\nService_Port=" + port + "\r\nService_Type=" + type +
                "\r\nLogin_Time_Interval=" + login + "\r\nRefresh_Time_Interval=" + refresh + "\r\n");
    }
    // A port table with one port, COMn, speaking Modbus with 8 slaves per DTU.
    void writePortTable(uint8_t n) const
    {
        QFile p(dir.filePath(QStringLiteral("virtual_para.dat")));
        p.open(QIODevice::WriteOnly);
        QByteArray table(66, '\0');
        const char entry[6] = {char(n), 2, 0, 0, 0, 8};
        table.replace(0, 6, QByteArray(entry, 6));
        p.write(table);
    }
    QByteArray logBytes(const QString &date) const
    {
        QFile f(dir.filePath(QStringLiteral("data/") + date + QStringLiteral("Msg.txt")));
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
    // Every daily log, oldest first: a run that crosses midnight has its lines in two files.
    QByteArray logs() const
    {
        QByteArray all;
        const QDir data(dir.filePath(QStringLiteral("data")));
        for (const QString &name : data.entryList({QStringLiteral("*Msg.txt")}, QDir::Files, QDir::Name)) {
            QFile f(data.filePath(name));
            if (f.open(QIODevice::ReadOnly))
                all += f.readAll();
        }
        return all;
    }
};

// Records every box and answers questions with `answer`.
struct BoxRecorder {
    struct Box {
        QString text, title;
    };
    std::vector<Box> boxes;
    MsgAnswer answer = MsgAnswer::Yes;
    std::function<void(const Box &)> during; // runs while the box is "open"

    BoxRecorder()
    {
        setMessageHandler([this](const QString &text, const QString &title, MsgIcon, MsgButtons buttons) {
            boxes.push_back({text, title});
            if (during)
                during(boxes.back());
            return buttons == MsgButtons::YesNo ? answer : MsgAnswer::Ok;
        });
    }
    ~BoxRecorder() { setMessageHandler({}); }
};

} // namespace dcrelay::test
