// What the service manager knows of a console run as a Type=notify service: ready once the DTU
// service listens and the virtual ports are made, a one-line status ("UDP 5002, 37 DTUs on line,
// 2 ports"), stopping when the quit path starts; and the watchdog's keep-alive, sent from the event
// loop itself, so that a console whose loop stops turning is killed and started again.
// The program's assembly connects the core's signals to the slots below.
#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QString>
#include <QTimer>
#include <functional>
#include <memory>

namespace dcrelay {

// What the notifier may ask of the console, nothing more.
struct NotifierContext {
    std::function<int()> dtusOnLine;       // DTUs in the service's table now
    std::function<QString()> serviceName;  // "UDP 5002", asked when the service has started
};

class ServiceNotifier : public QObject {
    Q_OBJECT
public:
    // Null when no service manager listens (NOTIFY_SOCKET unset): then nothing changes.
    static std::unique_ptr<ServiceNotifier> create(NotifierContext context, QObject *parent = nullptr);

    // The status line is sent at most this often (milliseconds).
    static constexpr int kStatusMinMs = 1000;

    // The status line as it would be sent now.
    QString statusText() const;

public slots:
    void runningChanged(bool running);
    // The virtual ports of the table are made (`count` of them): with the service running, ready.
    void portsCreated(int count);
    void startFailed(const QString &detail);
    void quitStarted();

private:
    explicit ServiceNotifier(NotifierContext context, QObject *parent);
    void sendStatus(bool force);

    NotifierContext context_;
    QTimer statusTimer_;
    QTimer watchdogTimer_;
    QElapsedTimer sinceStatus_;
    QString sentStatus_;
    QString service_;       // "UDP 5002" while the service runs
    QString failure_;       // why the start failed
    int ports_ = -1;        // -1: not made yet
    bool running_ = false;
    bool ready_ = false;    // READY=1 was sent
    bool stopping_ = false;
};

} // namespace dcrelay
