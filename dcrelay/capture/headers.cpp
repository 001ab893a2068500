#include "capture/headers.h"

#include <cstring>

namespace dcrelay::capture {

namespace {

constexpr uint8_t kProtoTcp = 6, kProtoUdp = 17;
constexpr int kIpv4Header = 20, kUdpHeader = 8, kTcpHeader = 20;

void be16(QByteArray &out, uint16_t v)
{
    out.append(char(v >> 8));
    out.append(char(v));
}

void be32(QByteArray &out, uint32_t v)
{
    be16(out, uint16_t(v >> 16));
    be16(out, uint16_t(v));
}

uint32_t sum16(const uint8_t *p, qsizetype n, uint32_t sum = 0)
{
    for (qsizetype i = 0; i + 1 < n; i += 2)
        sum += uint32_t(p[i] << 8 | p[i + 1]);
    if (n & 1)
        sum += uint32_t(p[n - 1] << 8);
    return sum;
}

uint16_t fold(uint32_t sum)
{
    while (sum >> 16)
        sum = (sum & 0xFFFF) + (sum >> 16);
    return uint16_t(~sum);
}

void be16at(char *p, uint16_t v)
{
    p[0] = char(v >> 8);
    p[1] = char(v);
}

void be32at(char *p, uint32_t v)
{
    be16at(p, uint16_t(v >> 16));
    be16at(p + 2, uint16_t(v));
}

// The IPv4 header at `out`, its checksum set, for `transportLength` bytes of `protocol` after it.
void ipv4At(char *out, uint8_t protocol, Endpoint from, Endpoint to, int transportLength)
{
    out[0] = char(0x45); // version 4, 5 words
    out[1] = 0;
    be16at(out + 2, uint16_t(kIpv4Header + transportLength));
    be32at(out + 4, 0x00004000); // identification 0, don't fragment
    out[8] = char(64);
    out[9] = char(protocol);
    be16at(out + 10, 0);
    be32at(out + 12, from.ip);
    be32at(out + 16, to.ip);
    be16at(out + 10, fold(sum16(reinterpret_cast<const uint8_t *>(out), kIpv4Header)));
}

} // namespace

int writeUdp(char *out, Endpoint from, Endpoint to, const char *payload, int n)
{
    const int udpLength = kUdpHeader + n;
    ipv4At(out, kProtoUdp, from, to, udpLength);
    be16at(out + 20, from.port);
    be16at(out + 22, to.port);
    be16at(out + 24, uint16_t(udpLength));
    be16at(out + 26, 0);
    std::memcpy(out + 28, payload, size_t(n));
    return 28 + n;
}

int TcpSequences::write(char *out, Endpoint from, Endpoint to, bool fromDtu, const char *payload, int n)
{
    const Endpoint dtu = fromDtu ? from : to;
    const uint64_t key = uint64_t(dtu.ip) << 16 | dtu.port;
    if (streams_.size() >= kMaxStreams && !streams_.count(key))
        streams_.clear();
    Stream &s = streams_[key];
    uint32_t &seq = fromDtu ? s.up : s.down;
    const uint32_t ack = fromDtu ? s.down : s.up;
    const int length = kTcpHeader + n;
    ipv4At(out, kProtoTcp, from, to, length);
    char *tcp = out + kIpv4Header;
    be16at(tcp, from.port);
    be16at(tcp + 2, to.port);
    be32at(tcp + 4, seq);
    be32at(tcp + 8, ack);
    tcp[12] = char(5 << 4); // 5 words, no options
    tcp[13] = char(0x18);   // ACK, PSH
    be16at(tcp + 14, 65535);
    be16at(tcp + 16, 0);
    be16at(tcp + 18, 0);
    std::memcpy(tcp + kTcpHeader, payload, size_t(n));
    // Checksum over the pseudo-header (addresses, protocol, length) and the segment.
    const auto *p = reinterpret_cast<const uint8_t *>(out);
    const uint32_t sum = sum16(p + 12, 8) + kProtoTcp + uint32_t(length);
    be16at(tcp + 16, fold(sum16(p + kIpv4Header, length, sum)));
    seq += uint32_t(n);
    return kIpv4Header + length;
}

void appendUpperPdu(QByteArray &out, QByteArrayView dissector, bool received, QByteArrayView payload)
{
    constexpr uint16_t kTagEnd = 0, kTagDissectorName = 12, kTagP2pDirection = 35;
    be16(out, kTagDissectorName);
    be16(out, uint16_t(dissector.size()));
    out.append(dissector.data(), dissector.size());
    be16(out, kTagP2pDirection);
    be16(out, 4);
    be32(out, received ? 1 : 0); // P2P_DIR_RECV, P2P_DIR_SENT
    be16(out, kTagEnd);
    be16(out, 0);
    out.append(payload.data(), payload.size());
}

} // namespace dcrelay::capture
