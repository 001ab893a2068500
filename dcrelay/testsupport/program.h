// A program the end-to-end tests run (dcrelay --headless, dtusim), its output collected as it
// comes while the test's event loop runs; terminated, then killed, when the test is done with it.
//
// Each runs in a process group of its own and dies with the test. A test may stop one (SIGSTOP):
// in the test's own group a stopped member would be hung up (SIGHUP, then SIGCONT) by the kernel
// as soon as the shell that started the run exits, and a stopped program outliving a killed test
// would stay stopped for ever.
#pragma once

#include <QByteArray>
#include <QList>
#include <QProcess>
#include <QRegularExpression>
#include <QString>
#include <QStringList>
#include <QTest>
#include <gtest/gtest.h>
#include <csignal>
#include <sys/prctl.h>
#include <unistd.h>

// In a child the test (`parent`) has just forked: a process group of its own, and killed when the
// test dies. False when the test died before that was set.
inline bool ownGroupDyingWith(pid_t parent)
{
    setpgid(0, 0);
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    return getppid() == parent;
}

// The same for the process `p` will start.
inline void ownGroupDyingWithTest(QProcess &p)
{
    p.setChildProcessModifier([parent = getpid()] {
        if (!ownGroupDyingWith(parent))
            _exit(127);
    });
}

struct Program {
    QProcess proc;
    QByteArray out, err;

    Program(const QString &exe, const QStringList &args)
    {
        QObject::connect(&proc, &QProcess::readyReadStandardOutput, [this] { out += proc.readAllStandardOutput(); });
        QObject::connect(&proc, &QProcess::readyReadStandardError, [this] { err += proc.readAllStandardError(); });
        ownGroupDyingWithTest(proc);
        proc.start(exe, args);
        EXPECT_TRUE(proc.waitForStarted(5000)) << exe.toStdString();
    }
    ~Program()
    {
        if (proc.state() != QProcess::NotRunning) {
            proc.terminate();
            ::kill(pid_t(proc.processId()), SIGCONT); // stopped, it would act on SIGKILL alone
            if (!proc.waitForFinished(5000))
                proc.kill();
            proc.waitForFinished(5000);
        }
    }
    bool waitOut(const QString &text, int ms = 10000)
    {
        return QTest::qWaitFor([&] { return QString::fromUtf8(out).contains(text); }, ms);
    }
    bool waitErr(const QString &text, int ms = 10000)
    {
        return QTest::qWaitFor([&] { return QString::fromUtf8(err).contains(text); }, ms);
    }
    int count(const QString &text) const { return int(QString::fromUtf8(out).count(text)); }
    bool waitCount(const QString &text, int n = 1, int ms = 10000)
    {
        return QTest::qWaitFor([&] { return count(text) >= n; }, ms);
    }
    bool waitExit(int ms = 10000)
    {
        return QTest::qWaitFor([&] { return proc.state() == QProcess::NotRunning; }, ms);
    }
};

// The register values mbpoll printed ("[4]:  803"), in order.
inline QList<int> mbpollRegisters(const QString &output)
{
    QList<int> values;
    static const QRegularExpression re(QStringLiteral("\\[\\d+\\]:\\s+(-?\\d+)"));
    for (auto it = re.globalMatch(output); it.hasNext();)
        values << it.next().captured(1).toInt();
    return values;
}
