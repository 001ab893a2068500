// The capture: the DTU frames of chosen DTUs, both ways, exactly as the link library received and
// sent them, and the bytes of chosen virtual ports, both ways, in pcapng files that Wireshark reads.
//
// Interface 0 is the network: each frame inside a synthesized IPv4 header with UDP or TCP carrying
// the DTU's real address and port and the service's port, the DTU's identifier in the packet's
// comment. Each virtual port of the port table is an interface of its own named after it ("COM5"),
// its bytes handed to Wireshark's Modbus RTU dissector on a Siemens Modbus port. Every packet holds
// its direction (inbound: to the console) and its time to the microsecond.
//
// Packets are collected on the console's thread and handed per batch (at most 50 ms of them) to the
// writer's thread; at most `Buffer` bytes wait for the disk, what would go beyond is dropped,
// counted and said. Nothing here waits for the disk.
#pragma once

#include "capture/capturecontext.h"
#include "capture/capturesettings.h"
#include "capture/headers.h"

#include <QByteArray>
#include <QDateTime>
#include <QObject>
#include <QStringList>
#include <QTimer>
#include <memory>

namespace dcrelay {

class CaptureWriter;

class Capture : public QObject {
    Q_OBJECT
public:
    explicit Capture(CaptureContext context, QObject *parent = nullptr);
    ~Capture() override; // stops a capture that runs

    // Starts a capture of what `filter` picks, with the folder and limits of [Capture] in the
    // settings. False with a reason (bad settings, a folder that cannot be made) when it cannot; a
    // capture already running is stopped first.
    bool start(const CaptureFilter &filter, QString *error);
    // Starts the capture of [Capture] when Enabled=1 there; a bad setting is said.
    void startFromSettings();
    // Ends the capture: what waits is written, the file closed.
    void stop();
    // The service started (the library is loaded now): the tap is set again.
    void serviceStarted();
    bool active() const { return writer_ != nullptr; }

    // A DTU frame as the library received (`fromDtu`) or sent it, with the DTU's address (host
    // order, 127.0.0.1 = 0x7F000001) and port and the time in microseconds since 1970 UTC.
    void networkFrame(bool fromDtu, uint32_t peerIp, uint16_t peerPort, int64_t timeUs, const uint8_t *frame, int length);
    // Bytes that the serial program wrote to (`fromProgram`) or was given by port_table entry `index`.
    void serialBytes(int index, bool fromProgram, const uint8_t *bytes, int length);

    struct Status {
        bool active = false;
        QString folder;
        CaptureFilter filter;
        QDateTime started;
        qint64 packets = 0;  // taken into the capture
        qint64 dropped = 0;  // not taken: the buffer was full
        qint64 lost = 0;     // taken but not written: the disk refused
        bool networkTapped = false;
    };
    Status status() const;
    // The capture folder of the settings, and the capture files in it, oldest first.
    QString folder() const;
    QStringList files() const;
    // Writes everything taken so far into the files (the API lists and serves whole files).
    void sync();

signals:
    // A capture started or stopped.
    void activeChanged(bool active);

private:
    // Whether a packet of at most `bytes` may join the batch; counts and says a drop when not.
    bool room(qsizetype bytes);
    // A packet joined the batch.
    void added();
    void tap();
    void submit();
    int endpointOf(uint32_t peerIp) const;

    CaptureContext ctx_;
    std::unique_ptr<CaptureWriter> writer_;
    CaptureFilter filter_;
    QString folder_;
    QDateTime started_;
    int portInterface_[kPortCount];   // interface of port_table entry i, -1 when not captured
    bool modbusPort_[kPortCount] = {};
    uint32_t hostIp_ = 0;             // the center's address toward DTUs that are not on loopback
    capture::TcpSequences tcp_;
    // Packets go to the writer's thread in batches: every kBatchMs, or at kBatchBytes, whichever
    // comes first, so that a busy console wakes that thread a few times a second, not per drain.
    static constexpr int kBatchMs = 50;
    static constexpr qsizetype kBatchBytes = 256 << 10;
    QByteArray batch_;
    qint64 batchPackets_ = 0;
    QTimer submitTimer_;
    qint64 packets_ = 0, dropped_ = 0, droppedSaid_ = 0;
    bool dropping_ = false;
    bool wantsNetwork_ = false;       // the filter takes DTU frames
    bool tapped_ = false;
    bool noTapSaid_ = false;
};

} // namespace dcrelay
