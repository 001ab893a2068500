// The files of a capture: capture-yyyyMMdd-HHmmss-N.pcapng in the capture folder, mode 0640. A file
// ends once the next block would take it past the size limit; the next begins with the section
// header and the interfaces again, and the oldest capture files go so that at most `files` are
// kept. The capture never takes the disk's free space below a reserve (5% of the file system, at
// most 1 GiB): its own oldest files go first, then what does not fit is dropped until a file's worth
// (at most the reserve again) above the reserve is free again.
// Blocks are written whole or not at all: a short write is cut back to the last whole block.
// Not thread-safe: one thread (the capture's writer) uses it.
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <functional>

namespace dcrelay {

class CaptureFiles {
public:
    // `header` begins every file: the section header and the interface descriptions.
    CaptureFiles(QString folder, qint64 fileSize, int files, QByteArray header);
    ~CaptureFiles();
    CaptureFiles(const CaptureFiles &) = delete;
    CaptureFiles &operator=(const CaptureFiles &) = delete;

    // Writes `blocks` (whole pcapng blocks) to the current file,
    // beginning new ones as needed. Returns the number of packets that were not written.
    qint64 write(const QByteArray &blocks);
    // Ends the current file.
    void close();

    // Told (on this thread) once when writing starts to fail, with the file or folder and the
    // system's error, and once when it works again.
    std::function<void(const QString &sentence)> onProblem;

    // The capture files in `folder`, oldest first.
    static QStringList list(const QString &folder);
    // Whether `name` is a capture file's name (and nothing that leaves the folder).
    static bool isCaptureName(const QString &name);
    // The length of the whole pcapng blocks at the start of `p` (n bytes): a file being written may
    // end in a block not yet whole.
    static qint64 wholeBlocks(const char *p, qint64 n);
    // Free bytes below which the capture writes nothing on the file system of `folder`.
    static qint64 reserve(const QString &folder, qint64 *available = nullptr);

private:
    bool openNext();
    bool makeRoom(qint64 bytes);
    void failed(const QString &what, int error);
    void recovered();

    QString folder_;
    qint64 fileSize_;
    int files_;
    QByteArray header_;
    int fd_ = -1;
    QString path_;
    qint64 size_ = 0;     // bytes in the current file
    bool hasPackets_ = false;
    bool failing_ = false;
    bool lowSpace_ = false; // paused below the reserve
    QString lastStamp_; // the second and number of the last file's name
    int lastNumber_ = 0;
};

} // namespace dcrelay
