#include "capture/capturewriter.h"

namespace dcrelay {

CaptureWriter::CaptureWriter(std::unique_ptr<CaptureFiles> files, qint64 limit, std::function<void(const QString &)> notice)
    : files_(std::move(files)), limit_(limit)
{
    files_->onProblem = std::move(notice);
    thread_ = std::thread([this] { run(); });
}

CaptureWriter::~CaptureWriter()
{
    {
        std::lock_guard lock(mutex_);
        stop_ = true;
    }
    wake_.notify_one();
    thread_.join();
}

void CaptureWriter::submit(QByteArray blocks, qint64 packets)
{
    if (blocks.isEmpty())
        return;
    waiting_.fetch_add(blocks.size(), std::memory_order_relaxed);
    {
        std::lock_guard lock(mutex_);
        if (queue_.isEmpty())
            queue_ = std::move(blocks);
        else
            queue_.append(blocks);
        queuedPackets_ += packets;
        ++submitted_;
    }
    wake_.notify_one();
}

QByteArray CaptureWriter::takeSpare()
{
    std::lock_guard lock(mutex_);
    return std::exchange(spare_, {});
}

void CaptureWriter::sync()
{
    std::unique_lock lock(mutex_);
    const uint64_t target = submitted_;
    done_.wait(lock, [&] { return finished_ >= target; });
}

void CaptureWriter::run()
{
    std::unique_lock lock(mutex_);
    for (;;) {
        wake_.wait(lock, [&] { return stop_ || !queue_.isEmpty(); });
        if (queue_.isEmpty() && stop_)
            break;
        QByteArray blocks = std::exchange(queue_, {});
        const qint64 packets = std::exchange(queuedPackets_, 0);
        const uint64_t upTo = submitted_;
        lock.unlock();
        const qint64 lost = files_->write(blocks);
        written_ += packets - lost;
        lost_ += lost;
        waiting_.fetch_sub(blocks.size(), std::memory_order_relaxed);
        blocks.resize(0); // keeps the memory for a later batch
        lock.lock();
        if (spare_.capacity() < blocks.capacity())
            spare_ = std::move(blocks);
        finished_ = upTo;
        done_.notify_all();
    }
    files_->close();
}

} // namespace dcrelay
