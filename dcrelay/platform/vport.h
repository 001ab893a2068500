// One virtual serial port "COMn": a pseudo-terminal whose slave is published as the symbolic link
// <portsDir>/COMn, so that any serial program can open that path. The console holds the master.
//
// States of a created port:
//   idle    nobody holds the slave; the read notifier is off (a master read would fail with EIO
//           for ever), bytes written to the port are dropped, and an inotify watch on the slave
//           (or, failing that, a 100 ms timer) notices the next opener
//   held    a program holds the slave, exclusively (TIOCEXCL: a second opener is refused, as on a
//           real port); whatever it writes raises data_arrived; the read notifier also tells when
//           it leaves, and the inotify watch is off
// TIOCEXCL outlives the program on a pseudo-terminal and would keep every later opener but root
// out; so whenever the port is found free (the holder left, or an opener came and went before the
// port noticed), a pseudo-terminal that refuses us is replaced by a new one behind the same link.
//
// While a port lives, <portsDir>/COMn.lock is flock()ed, so that a second console on the same folder
// sees the name as in use; a link whose lock is free is stale (its console died) and may be replaced.
// Every call is made on the thread that owns the object, and data_arrived is emitted there.
#pragma once

#include <QObject>
#include <QString>
#include <QStringList>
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

    // Whether `name` in `portsDir` is taken by someone: a live console's port (its lock is held),
    // or anything there that is no link to a pseudo-terminal. A stale link is not.
    static bool nameInUse(const QString &portsDir, const QString &name);

    // Removes what a console that died left of port `name` in `portsDir`: its lock file, when no
    // live console holds the lock, and beside it the link, when it is one to a pseudo-terminal.
    // A name without a lock file is no console's (another program's link, an alias) and stays.
    // Returns whether anything was removed.
    static bool removeStale(const QString &portsDir, const QString &name);
    // The same for every COMn of `portsDir` but those in `keep`; returns how many names.
    static int removeStaleExcept(const QString &portsDir, const QStringList &keep);

    // Serves `name` after all: like create_port, but a stale link (its lock free) is replaced.
    // Never replaces a live port's link or anything that is not a symbolic link.
    bool reopen_port(const QString &name);

    // Closes the port; the link is unlinked only if it still points at our pseudo-terminal.
    void remove_port();

    // Bytes the serial program has written and nobody has read yet (0 when not serving).
    int bytes_waiting() const;

    // Copies at most `count` waiting bytes into `buffer`; returns how many (0 when none or on error).
    // Those data_arrived counted come first, and alone: a call then asks the kernel for nothing.
    int read_bytes(uint8_t *buffer, int count);

    // Hands `count` bytes to the serial program, whole or not at all. Returns `count` when they are
    // accepted (what the program's unread input cannot take yet follows as it reads), 0 when they
    // are dropped: nobody holds the port (a closed UART loses them too), or the program has not yet
    // read what an earlier write left over.
    int write_bytes(int count, const uint8_t *bytes);

    // Group and permission bits given to every pseudo-terminal this object makes from now on, so
    // that serial software of other users can open it (for example the group of "dialout", 0660).
    // -1 keeps what the system gives (the console's user, mode 0600 or 0620).
    void setAccess(int gid, int mode);
    // Why the last pseudo-terminal did not get that group or mode (empty when it did).
    QString accessError() const { return accessError_; }

    bool isServing() const { return master_ >= 0; }
    // True while the read notifier is armed, i.e. in the "held" state.
    bool isListening() const;
    // The published link, and the pseudo-terminal it points at now (empty when not serving).
    QString linkPath() const;
    QString ptsPath() const { return pts_; }
    // How often the port has woken the event loop since it was created (idle costs nothing).
    int wakeups() const { return wakeups_; }

signals:
    // The serial program has written `count` bytes to port `index`; read_bytes hands them over.
    void data_arrived(int index, int count);

private:
    bool open(const QString &name, bool replaceStale);
    bool publishNewPty();
    void closePty();
    bool takeLock(const QString &name);
    void releaseLock();
    void onReadable();
    void onOpened();
    void onWritable();
    void holdExclusive();
    void drainOpens();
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
    QSocketNotifier *writeNotifier_ = nullptr;
    QByteArray tail_; // what the program's input could not take of the last packet yet
    QByteArray in_;   // what the program wrote, taken by the last notice and not read yet
    int gid_ = -1;
    int mode_ = -1;
    QString accessError_;
    QTimer *fallback_ = nullptr;
    int wakeups_ = 0;
};

} // namespace dcrelay
