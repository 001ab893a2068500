#include "frame.h"

#include <cstring>

namespace sim {

const char *packet_name(uint8_t type)
{
    switch (type) {
    case kRegisterReply: return "registration reply";
    case kLogoffCommand: return "log-off command";
    case kUnsupportedReply: return "unsupported-type reply";
    case kDataAck: return "data acknowledgement";
    case kDisconnectPpp: return "disconnect PPP link";
    case kStopSending: return "stop sending data";
    case kStartSending: return "start sending data";
    case kCenterData: return "user data";
    case kFlushCache: return "flush cached data";
    case kParamQuery: return "parameter query";
    case kParamUpdate: return "parameter update";
    case kPhonecard: return "phone card query";
    default: return nullptr;
    }
}

void build_packet(std::vector<uint8_t> &out, uint8_t type, const std::string &id, const uint8_t *payload,
                  size_t n)
{
    const size_t len = kMinPacket + n;
    out.reserve(out.size() + len);
    out.push_back(kFrameByte);
    out.push_back(type);
    out.push_back(uint8_t(len >> 8));
    out.push_back(uint8_t(len));
    for (size_t i = 0; i < kIdLen; ++i)
        out.push_back(i < id.size() ? uint8_t(id[i]) : 0);
    if (n)
        out.insert(out.end(), payload, payload + n);
    out.push_back(kFrameByte);
}

const char *fault_text(Fault fault)
{
    switch (fault) {
    case Fault::None: return "none";
    case Fault::TooShort: return "shorter than 16 bytes";
    case Fault::TooLong: return "longer than 1100 bytes";
    case Fault::StartByte: return "does not start with 0x7B";
    case Fault::Length: return "length field does not match";
    case Fault::EndByte: return "does not end with 0x7B";
    case Fault::Identifier: return "identifier is not ours";
    case Fault::ParamItems: return "parameter items do not fill the packet";
    }
    return "?";
}

Fault check_packet(const uint8_t *p, size_t n, const std::string &id)
{
    if (n < kMinPacket)
        return Fault::TooShort;
    if (n > kMaxCenterPacket)
        return Fault::TooLong;
    if (p[0] != kFrameByte)
        return Fault::StartByte;
    if (be16(p + 2) != n)
        return Fault::Length;
    if (p[n - 1] != kFrameByte)
        return Fault::EndByte;
    if (id.size() != kIdLen || std::memcmp(p + 4, id.data(), kIdLen) != 0)
        return Fault::Identifier;
    return Fault::None;
}

void StreamReader::feed(const uint8_t *p, size_t n)
{
    if (start_) {
        buf_.erase(buf_.begin(), buf_.begin() + long(start_));
        start_ = 0;
    }
    buf_.insert(buf_.end(), p, p + n);
}

void StreamReader::clear()
{
    buf_.clear();
    start_ = 0;
    resync_ = false;
}

StreamReader::Result StreamReader::next(const uint8_t *&pkt, size_t &len, Fault &fault)
{
    for (;;) {
        const size_t avail = buf_.size() - start_;
        if (avail == 0)
            return NeedMore;
        const uint8_t *p = buf_.data() + start_;
        Fault bad = Fault::None;
        if (p[0] != kFrameByte) {
            size_t k = 1;
            while (k < avail && p[k] != kFrameByte)
                ++k;
            start_ += k;
            bad = Fault::StartByte;
        } else {
            if (avail < 4)
                return NeedMore;
            const size_t l = be16(p + 2);
            if (l < kMinPacket || l > kMaxCenterPacket) {
                bad = l < kMinPacket ? Fault::TooShort : Fault::TooLong;
            } else {
                if (avail < l)
                    return NeedMore;
                if (p[l - 1] == kFrameByte) {
                    pkt = p;
                    len = l;
                    start_ += l;
                    resync_ = false;
                    return Packet;
                }
                bad = Fault::EndByte;
            }
            start_ += 1;
        }
        if (!resync_) {
            resync_ = true;
            fault = bad;
            return Malformed;
        }
    }
}

std::string hex(const uint8_t *p, size_t n)
{
    static const char digits[] = "0123456789ABCDEF";
    std::string s;
    s.reserve(n * 3);
    for (size_t i = 0; i < n; ++i) {
        if (i)
            s += ' ';
        s += digits[p[i] >> 4];
        s += digits[p[i] & 15];
    }
    return s;
}

}  // namespace sim
