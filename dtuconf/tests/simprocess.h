// dtusim --serial pty as a child process: its pty path and the event lines it prints.
#pragma once

#include <QProcess>
#include <QString>
#include <QStringList>

#include <fcntl.h>
#include <ostream>
#include <unistd.h>
#include <stdlib.h>
#include <termios.h>

// A pseudo-terminal master in raw mode that a test plays the DTU on itself; -1 on failure.
inline int openRawPtyMaster()
{
    const int master = posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0)
        return -1;
    if (grantpt(master) != 0 || unlockpt(master) != 0) {
        close(master);
        return -1;
    }
    termios t{};
    tcgetattr(master, &t);
    cfmakeraw(&t);
    tcsetattr(master, TCSANOW, &t);
    return master;
}

// Readable QStrings in test failures.
inline void PrintTo(const QString &s, std::ostream *os) { *os << '"' << s.toStdString() << '"'; }

class SimProcess {
public:
    SimProcess();
    ~SimProcess();

    // Starts dtusim --serial pty with `extra` options and waits (bounded) for its "pty PATH" line.
    // False if it did not come.
    bool start(const QStringList &extra = {});
    // Ends dtusim; its pseudo-terminal goes away with it.
    void stop();
    QString ptyPath() const { return pty_; }

    // Waits up to `ms` for an event line equal to `line`; lines before it are consumed.
    bool waitLine(const QString &line, int ms = 5000);
    // Every event line seen so far and not yet consumed.
    QStringList lines();

private:
    void readLines();

    QProcess proc_;
    QString pty_;
    QByteArray partial_;
    QStringList lines_;
};
