#include "capture/pcapng.h"

#include <cstring>

namespace dcrelay::pcapng {

namespace {

constexpr uint16_t kOptEnd = 0, kOptComment = 1;
constexpr uint16_t kShbUserAppl = 4;
constexpr uint16_t kIfName = 2, kIfDescription = 3, kIfTsresol = 9;
constexpr uint16_t kEpbFlags = 2;

template <typename T> void put(QByteArray &out, T value)
{
    out.append(reinterpret_cast<const char *>(&value), sizeof value);
}

void pad4(QByteArray &out)
{
    while (out.size() % 4)
        out.append('\0');
}

void option(QByteArray &out, uint16_t code, QByteArrayView value)
{
    put<uint16_t>(out, code);
    put<uint16_t>(out, uint16_t(value.size()));
    out.append(value.data(), value.size());
    pad4(out);
}

// Opens a block at the end of `out`; close() writes its length at both ends.
qsizetype open(QByteArray &out, uint32_t type)
{
    const qsizetype start = out.size();
    put<uint32_t>(out, type);
    put<uint32_t>(out, 0);
    return start;
}

void close(QByteArray &out, qsizetype start)
{
    pad4(out);
    const uint32_t length = uint32_t(out.size() - start + 4);
    std::memcpy(out.data() + start + 4, &length, 4);
    put<uint32_t>(out, length);
}

} // namespace

void appendSectionHeader(QByteArray &out, QByteArrayView application)
{
    const qsizetype b = open(out, kBlockSection);
    put<uint32_t>(out, 0x1A2B3C4D);
    put<uint16_t>(out, 1);
    put<uint16_t>(out, 0);
    put<int64_t>(out, -1);
    if (!application.isEmpty())
        option(out, kShbUserAppl, application);
    option(out, kOptEnd, {});
    close(out, b);
}

void appendInterface(QByteArray &out, uint16_t linkType, QByteArrayView name, QByteArrayView description)
{
    const qsizetype b = open(out, kBlockInterface);
    put<uint16_t>(out, linkType);
    put<uint16_t>(out, 0);
    put<uint32_t>(out, 0); // no snap length: every packet is whole
    if (!name.isEmpty())
        option(out, kIfName, name);
    if (!description.isEmpty())
        option(out, kIfDescription, description);
    const char micro = 6;
    option(out, kIfTsresol, QByteArrayView(&micro, 1));
    option(out, kOptEnd, {});
    close(out, b);
}

qsizetype beginPacket(QByteArray &out, uint32_t interfaceId, int64_t timeUs)
{
    const qsizetype b = open(out, kBlockPacket);
    put<uint32_t>(out, interfaceId);
    put<uint32_t>(out, uint32_t(uint64_t(timeUs) >> 32));
    put<uint32_t>(out, uint32_t(uint64_t(timeUs)));
    put<uint32_t>(out, 0); // captured and original length: endPacket
    put<uint32_t>(out, 0);
    return b;
}

void endPacket(QByteArray &out, qsizetype start, Direction direction, QByteArrayView comment)
{
    constexpr qsizetype kDataAt = 28; // type, length, interface, time (2), captured and original length
    const uint32_t length = uint32_t(out.size() - start - kDataAt);
    std::memcpy(out.data() + start + 20, &length, 4);
    std::memcpy(out.data() + start + 24, &length, 4);
    pad4(out);
    const uint32_t flags = uint32_t(direction);
    option(out, kEpbFlags, QByteArrayView(reinterpret_cast<const char *>(&flags), 4));
    if (!comment.isEmpty())
        option(out, kOptComment, comment);
    option(out, kOptEnd, {});
    close(out, start);
}

int packetAround(char *block, int dataLength, uint32_t interfaceId, int64_t timeUs, Direction direction,
                 QByteArrayView comment)
{
    auto put32 = [](char *p, uint32_t v) { std::memcpy(p, &v, 4); };
    auto put16 = [](char *p, uint16_t v) { std::memcpy(p, &v, 2); };
    put32(block, kBlockPacket);
    put32(block + 8, interfaceId);
    put32(block + 12, uint32_t(uint64_t(timeUs) >> 32));
    put32(block + 16, uint32_t(uint64_t(timeUs)));
    put32(block + 20, uint32_t(dataLength));
    put32(block + 24, uint32_t(dataLength));
    int at = kPacketDataAt + dataLength;
    while (at % 4)
        block[at++] = 0;
    put16(block + at, kEpbFlags);
    put16(block + at + 2, 4);
    put32(block + at + 4, uint32_t(direction));
    at += 8;
    if (!comment.isEmpty()) {
        put16(block + at, kOptComment);
        put16(block + at + 2, uint16_t(comment.size()));
        std::memcpy(block + at + 4, comment.data(), size_t(comment.size()));
        at += 4 + int(comment.size());
        while (at % 4)
            block[at++] = 0;
    }
    put32(block + at, 0); // opt_endofopt
    at += 4;
    const uint32_t length = uint32_t(at + 4);
    put32(block + 4, length);
    put32(block + at, length);
    return int(length);
}

uint32_t blockType(const char *p)
{
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}

uint32_t blockLength(const char *p)
{
    uint32_t v;
    std::memcpy(&v, p + 4, 4);
    return v;
}

} // namespace dcrelay::pcapng
