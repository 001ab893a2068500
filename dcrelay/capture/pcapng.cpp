#include "capture/pcapng.h"

#include <cstring>

namespace dcrelay::pcapng {

namespace {

constexpr uint16_t OPT_END = 0, OPT_COMMENT = 1;
constexpr uint16_t SHB_USERAPPL = 4;
constexpr uint16_t IF_NAME = 2, IF_DESCRIPTION = 3, IF_TSRESOL = 9;
constexpr uint16_t EPB_FLAGS = 2;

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
    const qsizetype b = open(out, BLOCK_SECTION);
    put<uint32_t>(out, 0x1A2B3C4D);
    put<uint16_t>(out, 1);
    put<uint16_t>(out, 0);
    put<int64_t>(out, -1);
    if (!application.isEmpty())
        option(out, SHB_USERAPPL, application);
    option(out, OPT_END, {});
    close(out, b);
}

void appendInterface(QByteArray &out, uint16_t linkType, QByteArrayView name, QByteArrayView description)
{
    const qsizetype b = open(out, BLOCK_INTERFACE);
    put<uint16_t>(out, linkType);
    put<uint16_t>(out, 0);
    put<uint32_t>(out, 0); // no snap length: every packet is whole
    if (!name.isEmpty())
        option(out, IF_NAME, name);
    if (!description.isEmpty())
        option(out, IF_DESCRIPTION, description);
    const char micro = 6;
    option(out, IF_TSRESOL, QByteArrayView(&micro, 1));
    option(out, OPT_END, {});
    close(out, b);
}

void appendPacket(QByteArray &out, uint32_t interfaceId, int64_t timeUs, Direction direction,
                  QByteArrayView data, QByteArrayView comment)
{
    const qsizetype b = open(out, BLOCK_PACKET);
    put<uint32_t>(out, interfaceId);
    put<uint32_t>(out, uint32_t(uint64_t(timeUs) >> 32));
    put<uint32_t>(out, uint32_t(uint64_t(timeUs)));
    put<uint32_t>(out, uint32_t(data.size()));
    put<uint32_t>(out, uint32_t(data.size()));
    out.append(data.data(), data.size());
    pad4(out);
    const uint32_t flags = uint32_t(direction);
    option(out, EPB_FLAGS, QByteArrayView(reinterpret_cast<const char *>(&flags), 4));
    if (!comment.isEmpty())
        option(out, OPT_COMMENT, comment);
    option(out, OPT_END, {});
    close(out, b);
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
