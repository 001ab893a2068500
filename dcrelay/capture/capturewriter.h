// Hands the capture's batches to a thread of its own that writes them to the files, so that a slow
// or full disk never holds up the thread that serves the DTUs. At most `limit` bytes wait; what
// would go beyond is dropped by the caller (wouldFit) and counted.
#pragma once

#include "capture/capturefiles.h"

#include <QByteArray>
#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

namespace dcrelay {

class CaptureWriter {
public:
    // `notice` is called on the writer's thread with what CaptureFiles has to say.
    CaptureWriter(std::unique_ptr<CaptureFiles> files, qint64 limit, std::function<void(const QString &)> notice);
    // Writes everything still waiting, then ends the thread and the file.
    ~CaptureWriter();
    CaptureWriter(const CaptureWriter &) = delete;
    CaptureWriter &operator=(const CaptureWriter &) = delete;

    // Whether `bytes` more may wait beside `held` bytes the caller has not submitted yet.
    bool wouldFit(qint64 held, qint64 bytes) const { return waiting_.load(std::memory_order_relaxed) + held + bytes <= limit_; }
    // Queues one batch of whole blocks holding `packets` packets.
    void submit(QByteArray blocks, qint64 packets);
    // An empty buffer for the next batch: one the thread has written out, its memory kept, so that
    // batches do not map and unmap memory (which stalls every thread of the process) at each turn.
    QByteArray takeSpare();

    // Packets written, and packets the disk did not take (full, failing).
    qint64 written() const { return written_.load(); }
    qint64 lost() const { return lost_.load(); }
    // Blocks until everything submitted so far is in the files (tests, the API's file list).
    void sync();

private:
    void run();

    std::unique_ptr<CaptureFiles> files_;
    const qint64 limit_;
    std::atomic<qint64> waiting_{0};
    std::atomic<qint64> written_{0}, lost_{0};
    std::mutex mutex_;
    std::condition_variable wake_, done_;
    QByteArray queue_;       // batches not yet taken by the thread, one after the other
    QByteArray spare_;       // written out, emptied, its capacity kept
    qint64 queuedPackets_ = 0;
    uint64_t submitted_ = 0, finished_ = 0; // batches, for sync()
    bool stop_ = false;
    std::thread thread_;
};

} // namespace dcrelay
