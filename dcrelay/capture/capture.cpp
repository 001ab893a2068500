/*
 * Turns DTU frames and virtual port bytes into pcapng packets and passes them in batches to a
 * CaptureWriter. start() builds the file header, numbers the interfaces and sets the tap; from
 * then on networkFrame() and serialBytes() filter, ask room(), append one packet to batch_ and
 * call added(). submit() hands batch_ over when it is large enough, when the timer runs out, or
 * when sync() or stop() calls it. A non-null writer_ marks a capture as running, and both packet
 * methods return early without it.
 */
#include "capture/capture.h"

#include "capture/capturewriter.h"
#include "capture/pcapng.h"
#include "common/printable.h"

#include <QDir>
#include <QFile>
#include <QPointer>
#include <QTimer>
#include <algorithm>
#include <arpa/inet.h>
#include <cstring>
#include <ctime>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/stat.h>

namespace dcrelay {

namespace {

// The identifier takes bytes 4 to 14, so a frame of at least 16 bytes holds all of it and reading
// it never runs past the end.
constexpr int kIdOffset = 4, kIdLen = 11, kMinFrame = 16;

// Takes host order: 0x7F000001 >> 24 is 127. An address in network order would have to go through
// ntohl() first.
bool isLoopback(uint32_t ip) { return (ip >> 24) == 127; }

// The machine's first IPv4 address off loopback: the center's end toward DTUs elsewhere (the
// service listens on every address and the library does not say which one a packet reached).
uint32_t firstHostAddress()
{
    // Loopback is the answer when the interfaces cannot be listed or none of them qualifies.
    uint32_t found = 0x7F000001;
    ifaddrs *all = nullptr;
    if (getifaddrs(&all) != 0)
        return found;
    // ifa_addr is null for an interface without an address, so it is tested before the family is
    // read.
    for (const ifaddrs *a = all; a; a = a->ifa_next)
        if (a->ifa_addr && a->ifa_addr->sa_family == AF_INET && (a->ifa_flags & IFF_UP) && !(a->ifa_flags & IFF_LOOPBACK)) {
            found = ntohl(reinterpret_cast<const sockaddr_in *>(a->ifa_addr)->sin_addr.s_addr);
            break;
        }
    freeifaddrs(all);
    return found;
}

} // namespace

Capture::Capture(CaptureContext context, QObject *parent) : QObject(parent), ctx_(std::move(context))
{
    std::fill(std::begin(portInterface_), std::end(portInterface_), -1);
    submitTimer_.setSingleShot(true);
    submitTimer_.setInterval(kBatchMs);
    connect(&submitTimer_, &QTimer::timeout, this, &Capture::submit);
}

Capture::~Capture() { stop(); }

// A running capture keeps the folder it started with, even if the settings have changed since.
// Otherwise the settings are read afresh, and a read error is ignored here.
QString Capture::folder() const
{
    if (active())
        return folder_;
    CaptureSettings s;
    QString error;
    readCaptureSettings(ctx_.home, &s, &error);
    return s.folder;
}

QStringList Capture::files() const { return CaptureFiles::list(folder()); }

void Capture::startFromSettings()
{
    CaptureSettings s;
    QString error;
    if (!readCaptureSettings(ctx_.home, &s, &error)) {
        ctx_.notice(QStringLiteral("Capture Not Started: ") + error);
        return;
    }
    if (s.enabled && !start(s.filter, &error))
        ctx_.notice(QStringLiteral("Capture Not Started: ") + error);
}

// The settings are read before the old capture is stopped, so a bad setting leaves that one
// running. A folder that cannot be made is found only afterwards, when the old capture has already
// ended.
bool Capture::start(const CaptureFilter &filter, QString *error)
{
    CaptureSettings s;
    if (!readCaptureSettings(ctx_.home, &s, error))
        return false;
    stop();
    // The folder holds user data: only the console's user and group reach it.
    if (!QDir().mkpath(s.folder)) {
        *error = QStringLiteral("the folder %1 cannot be made").arg(s.folder);
        return false;
    }
    ::chmod(QFile::encodeName(s.folder).constData(), 0750);

    // CaptureFiles writes this header at the start of each file it opens, so the interface numbers
    // given out below hold in all files of the capture.
    QByteArray header;
    pcapng::appendSectionHeader(header, "dcrelay");
    const QByteArray service = (ctx_.tcp() ? "TCP " : "UDP ") + QByteArray::number(ctx_.servicePort());
    pcapng::appendInterface(header, pcapng::kLinkTypeIpv4, "DTU service",
                            "DTU frames on the service port (" + service + "), IPv4 and transport headers synthesized");
    // Interface 0 is the DTU service, so ports count from 1, in table order and without gaps: with
    // only entries 0 and 2 wanted, they become interfaces 1 and 2. The numbers must follow the
    // order of the appendInterface() calls.
    uint32_t next = 1;
    for (int i = 0; i < kPortCount; ++i) {
        const port_entry &p = ctx_.tables.port_table[i];
        portInterface_[i] = -1;
        modbusPort_[i] = p.protocol == siemens_modbus;
        if (p.port_number == 0 || !filter.wantsPort(p.port_number))
            continue;
        portInterface_[i] = int(next++);
        const QByteArray name = "COM" + QByteArray::number(p.port_number);
        pcapng::appendInterface(header, pcapng::kLinkTypeUpperPdu, name,
                                "virtual serial port " + name + ", " + ProtocolName(p.protocol).toUtf8() +
                                    "; inbound: what the serial program wrote");
    }

    filter_ = filter;
    folder_ = s.folder;
    started_ = QDateTime::currentDateTime();
    hostIp_ = firstHostAddress();
    tcp_.clear();
    packets_ = dropped_ = droppedSaid_ = 0;
    dropping_ = false;
    // The writer may report from its own thread, so the text is queued to this object's thread.
    // The guarded pointer is tested again when the queued call runs, since the capture may be gone
    // by then.
    QPointer<Capture> self(this);
    auto notice = [self](const QString &text) {
        QMetaObject::invokeMethod(self, [self, text] { if (self) self->ctx_.notice(text); }, Qt::QueuedConnection);
    };
    writer_ = std::make_unique<CaptureWriter>(std::make_unique<CaptureFiles>(s.folder, s.fileSize, s.files, header),
                                              s.buffer, notice);
    ctx_.notice(QStringLiteral("Capture Started ") + folder_ + QStringLiteral("  DTUs:") + filter.dtusText() +
                QStringLiteral("  Ports:") + filter.portsText());
    wantsNetwork_ = filter.allDtus || !filter.dtus.isEmpty();
    noTapSaid_ = false;
    // The tap comes last: frames may arrive as soon as it is set, and they need the writer, the
    // filter and the interface table in place.
    tap();
    emit activeChanged(true);
    return true;
}

// Runs at the start of a capture and again from serviceStarted(). noTapSaid_ keeps the notice to
// one per capture, however often the service restarts.
void Capture::tap()
{
    tapped_ = wantsNetwork_ && ctx_.setTap(this);
    if (wantsNetwork_ && !tapped_ && !noTapSaid_)
        ctx_.notice(QStringLiteral("Capture: libdtulink.so has no frame tap (SetFrameTap), DTU frames are not captured"));
    noTapSaid_ = noTapSaid_ || (wantsNetwork_ && !tapped_);
}

void Capture::serviceStarted()
{
    if (active())
        tap();
}

// The order matters: the tap goes first so that no new frame comes in, then submit() hands over
// the last batch, which it can do only while writer_ exists, and then the writer is destroyed.
// Without a running capture nothing happens, not even a notice.
void Capture::stop()
{
    if (!writer_)
        return;
    if (tapped_)
        ctx_.setTap(nullptr);
    tapped_ = false;
    submit();
    writer_.reset(); // writes what waits
    ctx_.notice(QStringLiteral("Capture Stopped ") + folder_ + QStringLiteral("  Packets:") + QString::number(packets_) +
                QStringLiteral("  Dropped:") + QString::number(dropped_));
    emit activeChanged(false);
}

// After a stop, the filter, start time and packet counts are still those of the last capture,
// while lost falls back to 0 because the writer held it.
Capture::Status Capture::status() const
{
    Status s;
    s.active = active();
    s.folder = folder();
    s.filter = filter_;
    s.started = started_;
    s.packets = packets_;
    s.dropped = dropped_;
    s.lost = writer_ ? writer_->lost() : 0;
    s.networkTapped = tapped_;
    return s;
}

// The batch must reach the writer before the writer is synced, or its packets would be missing
// from the files.
void Capture::sync()
{
    submit();
    if (writer_)
        writer_->sync();
}

// Gives one notice when a stretch of drops begins and one when it ends. droppedSaid_ is the total
// at the last notice, so with 5 drops told earlier and 12 now, the second notice says 7.
bool Capture::room(qsizetype bytes)
{
    if (!writer_->wouldFit(batch_.size(), bytes)) {
        ++dropped_;
        if (!dropping_)
            ctx_.notice(QStringLiteral("Capture Dropping Packets: the disk does not keep up with ") + folder_);
        dropping_ = true;
        return false;
    }
    if (dropping_) {
        ctx_.notice(QStringLiteral("Capture Recording Again: ") + QString::number(dropped_ - droppedSaid_) +
                    QStringLiteral(" packets dropped"));
        droppedSaid_ = dropped_;
        dropping_ = false;
    }
    return true;
}

// The timer is started only when idle, so the first packet of a batch sets the 50 ms limit and
// later ones do not push it back.
void Capture::added()
{
    ++batchPackets_;
    ++packets_;
    if (batch_.size() >= kBatchBytes)
        submit();
    else if (!submitTimer_.isActive())
        submitTimer_.start();
}

void Capture::submit()
{
    submitTimer_.stop();
    if (writer_ && !batch_.isEmpty()) {
        // The full buffer moves to the writer and a spare one takes its place, so the packets are
        // not copied.
        writer_->submit(std::exchange(batch_, writer_->takeSpare()), std::exchange(batchPackets_, 0));
        // Room for 320 KiB, a quarter above the 256 KiB limit, lets the packet that crosses the
        // limit join without a reallocation.
        if (batch_.capacity() < kBatchBytes + kBatchBytes / 4)
            batch_.reserve(kBatchBytes + kBatchBytes / 4);
    }
}

void Capture::networkFrame(bool fromDtu, uint32_t peerIp, uint16_t peerPort, int64_t timeUs, const uint8_t *frame, int length)
{
    if (!writer_ || length < kMinFrame)
        return;
    const char *id = reinterpret_cast<const char *>(frame) + kIdOffset;
    // A shorter identifier ends at its first zero byte; one that fills all 11 bytes has no
    // terminator, hence strnlen().
    const int idLength = int(strnlen(id, kIdLen));
    if (!filter_.wantsDtu(QByteArrayView(id, idLength)))
        return;
    // The comment names the DTU; bytes outside 0x20-0x7E as \xNN, as every text of the console does.
    char plain[4 + kIdLen] = {'D', 'T', 'U', ' '};
    QByteArray escaped;
    QByteArrayView comment(plain, 4 + idLength);
    std::memcpy(plain + 4, id, size_t(idLength));
    if (!std::all_of(id, id + idLength, [](char c) { return c >= 0x20 && c <= 0x7E; })) {
        escaped = "DTU " + printableBytes(id, kIdLen);
        comment = escaped;
    }
    // Block, IPv4 and TCP headers, the frame, padding, the two options and their ends.
    if (!room(28 + 40 + length + 3 + 8 + 4 + comment.size() + 3 + 4 + 4))
        return;
    const capture::Endpoint dtu{peerIp, peerPort};
    // A DTU on loopback gets a loopback address for the center too, so both ends of the
    // synthesized packet match.
    const capture::Endpoint center{isLoopback(peerIp) ? 0x7F000001 : hostIp_, ctx_.servicePort()};
    const QByteArrayView bytes(reinterpret_cast<const char *>(frame), length);
    const pcapng::Direction direction = fromDtu ? pcapng::Direction::In : pcapng::Direction::Out;
    // Built in place: this runs inside the library, between a DTU's frame and its answer.
    char block[pcapng::kPacketOverhead + 40 + 1100 + 64]; // the comment: "DTU " and up to 44 escaped bytes
    if (length > 1100)
        return;
    const capture::Endpoint from = fromDtu ? dtu : center, to = fromDtu ? center : dtu;
    // The headers and the frame are written at the place where packet data belongs, leaving space
    // in front for the block header that packetAround() adds once the length n is known.
    char *data = block + pcapng::kPacketDataAt;
    const int n = ctx_.tcp() ? tcp_.write(data, from, to, fromDtu, bytes.data(), length)
                             : capture::writeUdp(data, from, to, bytes.data(), length);
    batch_.append(block, pcapng::packetAround(block, n, 0, timeUs, direction, comment));
    added();
}

// The index is checked against the table before portInterface_ is read with it; -1 there means the
// port was not chosen.
void Capture::serialBytes(int index, bool fromProgram, const uint8_t *bytes, int length)
{
    if (!writer_ || index < 0 || index >= kPortCount || portInterface_[index] < 0 || length <= 0)
        return;
    // An upper bound: 71 bytes beyond the data, so 8 serial bytes ask for 79.
    if (!room(28 + 20 + length + 3 + 12 + 4 + 4))
        return;
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    // Whole microseconds: 5 s and 1999 ns give 5000001.
    const int64_t nowUs = int64_t(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000;
    // start is kept for endPacket() because the block grows straight inside batch_; nothing else
    // may be appended to batch_ between the two calls.
    const qsizetype start = pcapng::beginPacket(batch_, uint32_t(portInterface_[index]), nowUs);
    capture::appendUpperPdu(batch_, modbusPort_[index] ? "mbrtu" : "data", fromProgram,
                            QByteArrayView(reinterpret_cast<const char *>(bytes), length));
    pcapng::endPacket(batch_, start, fromProgram ? pcapng::Direction::In : pcapng::Direction::Out);
    added();
}

} // namespace dcrelay
