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

void putAt(QByteArray &out, qsizetype at, uint16_t v)
{
    out[at] = char(v >> 8);
    out[at + 1] = char(v);
}

qsizetype ipv4(QByteArray &out, uint8_t protocol, Endpoint from, Endpoint to, int transportLength)
{
    const qsizetype start = out.size();
    out.append(char(0x45)); // version 4, 5 words
    out.append('\0');
    be16(out, uint16_t(kIpv4Header + transportLength));
    be32(out, 0x00004000); // identification 0, don't fragment
    out.append(char(64));
    out.append(char(protocol));
    be16(out, 0);
    be32(out, from.ip);
    be32(out, to.ip);
    putAt(out, start + 10, fold(sum16(reinterpret_cast<const uint8_t *>(out.constData() + start), kIpv4Header)));
    return start;
}

} // namespace

void appendUdp(QByteArray &out, Endpoint from, Endpoint to, QByteArrayView payload)
{
    const int length = kUdpHeader + int(payload.size());
    ipv4(out, kProtoUdp, from, to, length);
    be16(out, from.port);
    be16(out, to.port);
    be16(out, uint16_t(length));
    be16(out, 0);
    out.append(payload.data(), payload.size());
}

int writeUdp(char *out, Endpoint from, Endpoint to, const char *payload, int n)
{
    auto be16at = [](char *p, uint16_t v) {
        p[0] = char(v >> 8);
        p[1] = char(v);
    };
    auto be32at = [&](char *p, uint32_t v) {
        be16at(p, uint16_t(v >> 16));
        be16at(p + 2, uint16_t(v));
    };
    const int udpLength = kUdpHeader + n;
    out[0] = char(0x45);
    out[1] = 0;
    be16at(out + 2, uint16_t(kIpv4Header + udpLength));
    be32at(out + 4, 0x00004000);
    out[8] = char(64);
    out[9] = char(kProtoUdp);
    be16at(out + 10, 0);
    be32at(out + 12, from.ip);
    be32at(out + 16, to.ip);
    be16at(out + 10, fold(sum16(reinterpret_cast<const uint8_t *>(out), kIpv4Header)));
    be16at(out + 20, from.port);
    be16at(out + 22, to.port);
    be16at(out + 24, uint16_t(udpLength));
    be16at(out + 26, 0);
    std::memcpy(out + 28, payload, size_t(n));
    return 28 + n;
}

void TcpSequences::append(QByteArray &out, Endpoint from, Endpoint to, bool fromDtu, QByteArrayView payload)
{
    const Endpoint dtu = fromDtu ? from : to;
    const uint64_t key = uint64_t(dtu.ip) << 16 | dtu.port;
    if (streams_.size() >= kMaxStreams && !streams_.count(key))
        streams_.clear();
    Stream &s = streams_[key];
    uint32_t &seq = fromDtu ? s.up : s.down;
    const uint32_t ack = fromDtu ? s.down : s.up;

    const int length = kTcpHeader + int(payload.size());
    const qsizetype ip = ipv4(out, kProtoTcp, from, to, length);
    const qsizetype tcp = out.size();
    be16(out, from.port);
    be16(out, to.port);
    be32(out, seq);
    be32(out, ack);
    out.append(char(5 << 4)); // 5 words, no options
    out.append(char(0x18));   // ACK, PSH
    be16(out, 65535);
    be16(out, 0);
    be16(out, 0);
    out.append(payload.data(), payload.size());
    // Checksum over the pseudo-header (addresses, protocol, length) and the segment.
    const auto *p = reinterpret_cast<const uint8_t *>(out.constData());
    uint32_t sum = sum16(p + ip + 12, 8) + kProtoTcp + uint32_t(length);
    putAt(out, tcp + 16, fold(sum16(p + tcp, length, sum)));
    seq += uint32_t(payload.size());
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
