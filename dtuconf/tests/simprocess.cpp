/*
 * Runs the DTU simulator as a child process and hands its standard output to the tests as lines.
 * start() comes first: it launches the program and takes the "pty " line off the front, which
 * yields the path for ptyPath(). After that waitLine() and lines() both draw new output through
 * readLines() into one shared list, from which waitLine() removes what it has passed.
 */
#include "simprocess.h"

#include <QDeadlineTimer>
#include <QTest>

SimProcess::SimProcess() { proc_.setProcessChannelMode(QProcess::ForwardedErrorChannel); }

SimProcess::~SimProcess() { stop(); }

// Asks politely first and kills after 3 seconds. It does nothing when no process runs, so the
// destructor may follow an explicit stop().
void SimProcess::stop()
{
    if (proc_.state() != QProcess::NotRunning) {
        proc_.terminate();
        if (!proc_.waitForFinished(3000)) {
            proc_.kill();
            proc_.waitForFinished(3000);
        }
    }
}

bool SimProcess::start(const QStringList &extra)
{
    proc_.start(QStringLiteral(DTUSIM_PATH), QStringList{QStringLiteral("--serial"), QStringLiteral("pty")} + extra);
    if (!proc_.waitForStarted(5000))
        return false;
    QDeadlineTimer deadline(5000);
    while (!deadline.hasExpired()) {
        readLines();
        if (!lines_.isEmpty() && lines_.first().startsWith(QLatin1String("pty "))) {
            pty_ = lines_.takeFirst().mid(4);
            return true;
        }
        proc_.waitForReadyRead(100);
    }
    return false;
}

void SimProcess::readLines()
{
    // Output arrives in pieces of any size; an unfinished line stays in partial_ until its newline
    // comes, so a UTF-8 character is not decoded in halves.
    partial_ += proc_.readAllStandardOutput();
    int nl;
    while ((nl = partial_.indexOf('\n')) >= 0) {
        lines_ << QString::fromUtf8(partial_.left(nl));
        partial_.remove(0, nl + 1);
    }
}

bool SimProcess::waitLine(const QString &line, int ms)
{
    // Runs the caller's event loop while waiting, so that the tool under test keeps working.
    return QTest::qWaitFor(
        [&] {
            readLines();
            const int i = lines_.indexOf(line);
            if (i < 0)
                return false;
            // The match goes too, so two equal lines need two calls.
            lines_ = lines_.mid(i + 1);
            return true;
        },
        ms);
}

QStringList SimProcess::lines()
{
    readLines();
    return lines_;
}
