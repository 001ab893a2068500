/*
 * Walks a pcapng capture block by block, unwraps each captured packet down to its UDP or TCP
 * payload and collects the frames found there. read_capture keeps the state of the current
 * section, its byte order and interface list, and hands packet data to Decoder. Decoder strips the
 * link and IP headers, gives a datagram a fresh StreamReader and a TCP segment the reader of its
 * connection's direction, and emit_frames drains either into the output. Blocks must be taken in
 * file order, since packets name their interface by index and TCP streams run on from packet to
 * packet.
 */
#include "capture_reader.h"

#include "frame.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <tuple>

namespace sim {

namespace {

constexpr uint32_t kSectionHeader = 0x0A0D0D0A, kInterface = 1, kEnhancedPacket = 6;
constexpr uint32_t kByteOrder = 0x1A2B3C4D, kByteOrderSwapped = 0x4D3C2B1A;
constexpr uint16_t kOptEnd = 0, kIfTsresol = 9;

// Link types (tcpdump.org).
constexpr uint16_t kLinkEthernet = 1, kLinkRaw = 101, kLinkSll = 113, kLinkIpv4 = 228, kLinkSll2 = 276;

struct Interface {
    uint16_t link = 0;
    // Timestamp ticks per second; microseconds hold unless the interface block carries a
    // resolution option.
    int64_t units_per_second = 1000000;
};

uint32_t bswap32(uint32_t v) { return __builtin_bswap32(v); }

// Reads block fields in the section's byte order. Nothing here checks bounds, so callers compare
// offsets with the block length first; memcpy allows unaligned offsets.
class Reader {
public:
    Reader(const uint8_t *p, size_t n, bool swap) : p_(p), n_(n), swap_(swap) {}
    uint16_t u16(size_t at) const
    {
        uint16_t v;
        std::memcpy(&v, p_ + at, 2);
        return swap_ ? __builtin_bswap16(v) : v;
    }
    uint32_t u32(size_t at) const
    {
        uint32_t v;
        std::memcpy(&v, p_ + at, 4);
        return swap_ ? bswap32(v) : v;
    }
    size_t size() const { return n_; }
    const uint8_t *data() const { return p_; }

private:
    const uint8_t *p_;
    size_t n_;
    bool swap_;
};

uint32_t be32(const uint8_t *p) { return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]; }

// One direction of a TCP connection: bytes in sequence order, cut into frames.
struct Stream {
    // Stays false until the first payload, so a capture begun in mid-connection starts at whatever
    // sequence number comes first.
    bool have_seq = false;
    uint32_t next_seq = 0;
    StreamReader reader;
};
using StreamKey = std::tuple<uint32_t, uint16_t, uint32_t, uint16_t>;

class Decoder {
public:
    explicit Decoder(CaptureContents &out) : out_(out) {}

    // Anything but a whole, unfragmented IPv4 packet with UDP or TCP inside is counted as skipped.
    // A TCP segment without new payload counts in packets only.
    void packet(const Interface &nif, int64_t time_us, const uint8_t *p, size_t n)
    {
        ++out_.packets;
        size_t ip = 0;
        // Raw links have no type field, so IPv4 is presumed and the version nibble decides below.
        uint16_t ethertype = 0x0800;
        switch (nif.link) {
        case kLinkIpv4:
            break;
        case kLinkRaw:
            break;
        case kLinkEthernet:
            if (n < 14)
                return skip();
            ethertype = be16(p + 12);
            ip = 14;
            // Each tag pushes the real type and the IP header back by four bytes: with one tag the
            // type is read at 16 and IP starts at 18.
            while (ethertype == 0x8100 && n >= ip + 4) {  // VLAN tags
                ethertype = be16(p + ip + 2);
                ip += 4;
            }
            break;
        case kLinkSll:
            if (n < 16)
                return skip();
            ethertype = be16(p + 14);
            ip = 16;
            break;
        case kLinkSll2:
            if (n < 20)
                return skip();
            ethertype = be16(p);
            ip = 20;
            break;
        default:
            return skip();
        }
        if (ethertype != 0x0800 || n < ip + 20 || (p[ip] >> 4) != 4)
            return skip();
        const size_t ihl = size_t(p[ip] & 0x0F) * 4;
        // The IP length, not n, bounds the payload, or the padding of short Ethernet frames would
        // be read as data.
        const size_t total = be16(p + ip + 2);
        // The mask takes in the more-fragments bit and the offset but not don't-fragment (0x4000),
        // which whole packets often carry.
        const bool fragment = (be16(p + ip + 6) & 0x3FFF) != 0;
        if (ihl < 20 || total < ihl || n < ip + total || fragment)
            return skip();
        const uint8_t proto = p[ip + 9];
        const uint32_t src = be32(p + ip + 12), dst = be32(p + ip + 16);
        const uint8_t *t = p + ip + ihl;
        const size_t tn = total - ihl;
        if (proto == 17 && tn >= 8) {
            const size_t len = std::min<size_t>(be16(t + 4), tn);
            if (len < 8)
                return skip();
            StreamReader r;  // a datagram holds whole frames
            r.feed(t + 8, len - 8);
            emit_frames(r, time_us, false, src, be16(t), dst, be16(t + 2));
        } else if (proto == 6 && tn >= 20) {
            const size_t off = size_t(t[12] >> 4) * 4;
            if (off < 20 || off > tn)
                return skip();
            const uint8_t *payload = t + off;
            size_t len = tn - off;
            Stream &s = streams_[StreamKey{src, be16(t), dst, be16(t + 2)}];
            uint32_t seq = be32(t + 4);
            if (s.have_seq && len > 0) {
                // Bytes seen before (a retransmission) are left out.
                const int32_t ahead = int32_t(seq - s.next_seq);
                // The signed difference holds across a wrap of the sequence number. With next_seq
                // 1000, a segment of 30 bytes at 990 gives -10: ten bytes are dropped and twenty
                // are fed from 1000 on.
                if (ahead < 0) {
                    const size_t dup = std::min<size_t>(size_t(-int64_t(ahead)), len);
                    payload += dup;
                    len -= dup;
                    seq += uint32_t(dup);
                }
            }
            // Bare acknowledgements and full repeats leave the stream untouched, so payload sets
            // the starting point, not the handshake.
            if (len == 0)
                return;
            s.have_seq = true;
            s.next_seq = seq + uint32_t(len);
            s.reader.feed(payload, len);
            emit_frames(s.reader, time_us, true, src, be16(t), dst, be16(t + 2));
        } else {
            skip();
        }
    }

private:
    void skip() { ++out_.skipped; }

    // Drains the reader until it needs more bytes, passing over malformed stretches. A TCP segment
    // that yields no frame isn't skipped, because a later one may complete it; a datagram gets no
    // such second chance.
    void emit_frames(StreamReader &r, int64_t time_us, bool tcp, uint32_t src, uint16_t sport, uint32_t dst, uint16_t dport)
    {
        const uint8_t *pkt;
        size_t len;
        Fault fault;
        bool any = false;
        for (;;) {
            const StreamReader::Result res = r.next(pkt, len, fault);
            if (res == StreamReader::NeedMore)
                break;
            if (res == StreamReader::Malformed)
                continue;
            CapturedFrame f;
            f.time_us = time_us;
            f.tcp = tcp;
            f.from_dtu = pkt[1] < 0x80;
            f.dtu_ip = f.from_dtu ? src : dst;
            f.dtu_port = f.from_dtu ? sport : dport;
            f.center_ip = f.from_dtu ? dst : src;
            f.center_port = f.from_dtu ? dport : sport;
            // Copied, as pkt stays valid only until the next reader call.
            f.bytes.assign(pkt, pkt + len);
            out_.frames.push_back(std::move(f));
            any = true;
        }
        if (!any && !tcp)
            skip();
    }

    CaptureContents &out_;
    std::map<StreamKey, Stream> streams_;
};

}  // namespace

// If the file can't be opened, out is left as it was; on a later error it holds the frames read so
// far.
bool read_capture(const std::string &path, CaptureContents &out, std::string &error)
{
    std::unique_ptr<FILE, int (*)(FILE *)> file(std::fopen(path.c_str(), "rb"), std::fclose);
    if (!file) {
        error = path + ": " + std::strerror(errno);
        return false;
    }
    out = CaptureContents{};
    Decoder decoder(out);
    std::vector<Interface> interfaces;
    bool swap = false;
    bool first = true;
    std::vector<uint8_t> block;
    for (;;) {
        uint8_t head[12];
        const size_t got = std::fread(head, 1, sizeof head, file.get());
        if (got == 0)
            break;
        if (got < sizeof head)
            break;  // cut short: keep what came before
        uint32_t type, length, magic;
        std::memcpy(&type, head, 4);
        std::memcpy(&magic, head + 8, 4);
        // This type reads the same in both byte orders, so it can be tested before the order is
        // known.
        if (type == kSectionHeader) {
            if (magic != kByteOrder && magic != kByteOrderSwapped) {
                error = path + ": not a pcapng file (bad byte-order magic)";
                return false;
            }
            swap = magic == kByteOrderSwapped;
            // Interface indexes start again from 0 in each section.
            interfaces.clear();
        } else if (first) {
            error = path + ": not a pcapng file";
            return false;
        }
        first = false;
        std::memcpy(&length, head + 4, 4);
        if (swap)
            length = bswap32(length), type = bswap32(type);
        // The length counts the whole block, including the 12 bytes already read. The 64 MiB cap
        // keeps a damaged length from forcing a huge allocation.
        if (length < 12 || length % 4 || length > (64u << 20)) {
            error = path + ": a block of impossible length";
            return false;
        }
        block.resize(length);
        std::memcpy(block.data(), head, sizeof head);
        if (std::fread(block.data() + sizeof head, 1, length - sizeof head, file.get()) != length - sizeof head)
            break;
        const Reader b(block.data(), block.size(), swap);
        if (type == kInterface && length >= 20) {
            Interface nif;
            nif.link = b.u16(8);
            // Options end before the last four bytes, which repeat the block length.
            for (size_t at = 16; at + 4 <= length - 4;) {
                const uint16_t code = b.u16(at), olen = b.u16(at + 2);
                if (code == kOptEnd || at + 4 + olen > length - 4)
                    break;
                if (code == kIfTsresol && olen >= 1) {
                    // The top bit selects powers of two over powers of ten: 9 gives 1000000000
                    // units, 0x8A gives 1024. The loop bound keeps the product from overflowing.
                    const uint8_t r = block[at + 4];
                    int64_t units = 1;
                    for (int i = 0; i < (r & 0x7F) && units < INT64_MAX / 10; ++i)
                        units *= (r & 0x80) ? 2 : 10;
                    nif.units_per_second = units;
                }
                // Values are padded to four bytes, so an option of length 1 takes 8 in all.
                at += 4 + ((olen + 3u) & ~3u);
            }
            interfaces.push_back(nif);
        } else if (type == kEnhancedPacket && length >= 32) {
            const uint32_t id = b.u32(8);
            const uint64_t ts = uint64_t(b.u32(12)) << 32 | b.u32(16);
            const uint32_t caplen = b.u32(20);
            if (id >= interfaces.size() || 28 + size_t(caplen) > length - 4)
                continue;
            const Interface &nif = interfaces[id];
            // Whole seconds and the rest are converted apart, since a present-day nanosecond count
            // times 1000000 would overflow 64 bits. At 1000000000 units, 1500000000 becomes
            // 1000000 + 500000.
            const int64_t us = nif.units_per_second == 1000000
                                   ? int64_t(ts)
                                   : int64_t(ts / uint64_t(nif.units_per_second) * 1000000 +
                                             ts % uint64_t(nif.units_per_second) * 1000000 / uint64_t(nif.units_per_second));
            decoder.packet(nif, us, block.data() + 28, caplen);
        }
    }
    return true;
}

}  // namespace sim
