// The signals that end the console: SIGINT, SIGTERM and SIGHUP are turned into quitRequested() on
// the event loop (the handler only writes a byte to a pipe), and SIGPIPE is ignored so that a closed
// stdout or socket is an error to handle, not the end of the program.
#pragma once

#include <QObject>

class QSocketNotifier;

namespace dcrelay {

class QuitSignals : public QObject {
    Q_OBJECT
public:
    // Installs the handlers; only one object may exist at a time.
    explicit QuitSignals(QObject *parent = nullptr);
    ~QuitSignals() override;

    // The signal number that was seen first, or 0.
    int received() const { return received_; }

signals:
    // Once, at the first of the three signals.
    void quitRequested(int signalNumber);

private:
    QSocketNotifier *notifier_ = nullptr;
    int received_ = 0;
};

} // namespace dcrelay
