// One virtual serial port "COMn": a pseudo-terminal whose slave is published as the symbolic link
// <portsDir>/COMn, so that any serial program can open that path. The console holds the master.
//
// States of a created port:
//   idle    nobody holds the slave; the read notifier is off (a master read would fail with EIO
//           for ever), bytes written to the port are dropped, and an inotify watch on the slave
//           (or, failing that, a 100 ms timer) notices the next opener
//   held    a program holds the slave; whatever it writes raises data_arrived
// A program that set TIOCEXCL leaves it set on the slave after it closes, which would keep every
// later opener but root out; going idle then puts a new pseudo-terminal behind the same link.
//
// While a port lives, <portsDir>/COMn.lock is flock()ed, so that a second console on the same folder
// sees the name as in use; a link whose lock is free is stale (its console died) and may be replaced.
// Every call is made on the thread that owns the object, and data_arrived is emitted there.
#pragma once

#include <QObject>
#include <QString>
#include <cstdint>

class QSocketNotifier;
class QTimer;

namespace dcrelay {

class VirtualPort : public QObject {
    Q_OBJECT
public:
    // `index` is passed back in data_arrived; `portsDir` is the folder of the links (made if absent).
    VirtualPort(int index, const QString &portsDir, QObject *parent = nullptr);
    ~VirtualPort() override; // removes the port

    // Creates the port `name` ("COM5"). False when the object already serves a port, when anything
    // exists under that name in the ports folder (a live port, a stale link, a file), or on a system
    // error.
    bool create_port(const QString &name);

    // Serving: true while a program holds the port open. Not serving: true when `name` of the last
    // create_port/reopen_port is taken by someone else (another live console, or a file that is no
    // link of ours), false when it is free or only a stale link.
    bool port_in_use() const;

    // Serves `name` after all: like create_port, but a stale link (its lock free) is replaced.
    // Never replaces a live port's link or anything that is not a symbolic link.
    bool reopen_port(const QString &name);

    // Closes the port; the link is unlinked only if it still points at our pseudo-terminal.
    void remove_port();

    // Bytes the serial program has written and nobody has read yet (0 when not serving).
    int bytes_waiting() const;

    // Copies at most `count` waiting bytes into `buffer`; returns how many (0 when none or on error).
    int read_bytes(uint8_t *buffer, int count);

    // Hands `count` bytes to the serial program. Dropped while nobody holds the port (a closed UART
    // loses them too) and whatever does not fit the program's unread input. Returns bytes accepted.
    int write_bytes(int count, const uint8_t *bytes);

    bool isServing() const { return master_ >= 0; }
    // True while the read notifier is armed, i.e. in the "held" state.
    bool isListening() const;
    // The published link, and the pseudo-terminal it points at now (empty when not serving).
    QString linkPath() const;
    QString ptsPath() const { return pts_; }
    // How often the port has woken the event loop since it was created (idle costs nothing).
    int wakeups() const { return wakeups_; }

signals:
    // The serial program has written `count` bytes to port `index`.
    void data_arrived(int index, int count);

private:
    bool open(const QString &name, bool replaceStale);
    bool publishNewPty();
    void closePty();
    bool takeLock(const QString &name);
    void releaseLock();
    void onReadable();
    void onOpened();
    void goIdle();
    void checkHolder();
    bool held() const;

    int index_;
    QString dir_;
    QString name_;
    QString pts_;
    int master_ = -1;
    int lock_ = -1;
    int inotify_ = -1;
    QSocketNotifier *readNotifier_ = nullptr;
    QSocketNotifier *openNotifier_ = nullptr;
    QTimer *fallback_ = nullptr;
    int wakeups_ = 0;
};

} // namespace dcrelay
