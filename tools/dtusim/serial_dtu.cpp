#include "serial_dtu.h"

#include <cstdio>
#include <cstring>

namespace sersim {

namespace {

constexpr uint8_t kMark = 0xDD;
constexpr size_t kMaxFrame = 2048; // far above any frame the tool can build

Bytes text(const char *s) { return Bytes(s, s + std::strlen(s)); }
Bytes u16(unsigned v) { return {uint8_t(v >> 8), uint8_t(v)}; }

struct Rule {
    uint8_t tag;
    int minLen; // length byte
    int maxLen;
};

// Items a set frame may carry, with the length bytes they may have. Texts take any length the length
// byte can count: what a DTU reports, it takes back.
const Rule rules[] = {
    {0x01, 2, 255}, {0x02, 2, 255}, {0x03, 2, 255}, {0x04, 2, 255}, {0x05, 6, 6},  {0x06, 4, 4},
    {0x07, 4, 4},  {0x08, 3, 3},  {0x0B, 8, 8},  {0x0C, 3, 3},  {0x0D, 6, 6},  {0x0E, 4, 4},
    {0x0F, 2, 255}, {0x10, 4, 4},  {0x12, 4, 4},  {0x13, 3, 3},  {0x14, 3, 3},  {0x15, 3, 31},
    {0x16, 3, 3},  {0x17, 3, 3},  {0x18, 3, 3},  {0x19, 3, 31}, {0x1A, 3, 3},  {0x1B, 3, 3},
    {0x1C, 3, 31}, {0x1D, 4, 4},  {0x1E, 3, 3},  {0x1F, 4, 4},  {0x20, 3, 3},  {0x21, 3, 3},
    {0x22, 3, 3},  {0x23, 6, 6},  {0x24, 4, 4},  {0x25, 4, 4},  {0x26, 13, 13}, {0x27, 3, 3},
    {0x28, 3, 3},  {0x29, 3, 3},  {0x2A, 3, 31}, {0x2B, 3, 3},  {0x2C, 3, 3},  {0x2D, 3, 31},
    {0x2F, 13, 13}, {0x30, 3, 3}, {0x31, 3, 3},  {0x32, 3, 3},  {0x33, 3, 3},  {0x35, 3, 3},
    {0x40, 3, 3},  {0x41, 3, 3},  {0x42, 6, 6},  {0x50, 2, 255},
};

// Custom packet contents: a count item, then the data item holding that many bytes.
const uint8_t count_of_data[][2] = {{0x14, 0x15}, {0x1A, 0x1C}, {0x18, 0x19}, {0x29, 0x2A}, {0x2C, 0x2D}};

const Rule *rule(uint8_t tag)
{
    for (const Rule &r : rules)
        if (r.tag == tag)
            return &r;
    return nullptr;
}

int count_tag_for(uint8_t dataTag)
{
    for (const auto &p : count_of_data)
        if (p[1] == dataTag)
            return p[0];
    return -1;
}

bool is_count_tag(uint8_t tag)
{
    for (const auto &p : count_of_data)
        if (p[0] == tag)
            return true;
    return false;
}

// The serial-settings item occupies 10 bytes although its length byte says 8.
size_t wire_size(uint8_t tag, uint8_t len) { return tag == 0x0B ? 10 : len; }

std::string hex(const uint8_t *p, size_t n)
{
    std::string s;
    char b[3];
    for (size_t i = 0; i < n; ++i) {
        std::snprintf(b, sizeof b, "%02X", p[i]);
        s += b;
    }
    return s;
}

} // namespace

std::map<uint8_t, Bytes> factory_params()
{
    return {
        {0x01, text("*99***1#")},
        {0x02, text("card")},
        {0x03, text("card")},
        {0x04, text("cmnet")},
        {0x05, {10, 64, 0, 1}},
        {0x06, u16(1024)},
        {0x07, u16(100)},
        {0x08, {0x0D}},
        {0x0B, {0x00, 0x00, 0x25, 0x80, 8, 1, 0, 0}}, // 9600, 8 data bits, 1 stop bit, no parity
        {0x0C, {0}},
        {0x0D, {192, 168, 1, 10}},
        {0x0E, u16(5001)},
        {0x0F, text("dtu.example.com")},
        {0x10, u16(6000)},
        {0x12, u16(60)},
        {0x13, {0}},
        {0x14, {2}},
        {0x15, {0x01, 0x02}},
        {0x16, {5}},
        {0x17, {0}},
        {0x18, {1}},
        {0x19, {0xAA}},
        {0x1A, {3}},
        {0x1B, {2}},
        {0x1C, {0x03, 0x04, 0x05}},
        {0x1D, u16(300)},
        {0x1E, {0}},
        {0x1F, u16(30)},
        {0x20, {1}},
        {0x21, {1}},
        {0x22, {0}},
        {0x23, {10, 0, 0, 2}},
        {0x24, u16(5002)},
        {0x25, u16(600)},
        {0x26, text("13800100500")},
        {0x27, {2}},
        {0x28, {0}},
        {0x29, {2}},
        {0x2A, {0x4F, 0x4B}},
        {0x2B, {1}},
        {0x2C, {3}},
        {0x2D, {0x45, 0x52, 0x52}},
        {0x2F, text("13912345678")},
        {0x30, {1}},
        {0x31, {0}},
        {0x32, {1}},
        {0x33, {7}},
        {0x35, {10}},
        {0x36, {0}},
        {0x40, {1}},
        {0x41, {0}},
        {0x42, {0x12, 0x34, 0x56, 0x78}},
        {0x43, {0}},
        {0x45, {0, 0}},
        {0x50, text("backup.example.com")},
        {0x60, text("DTU-SIM V1.0")},
    };
}

SerialDtu::SerialDtu() : factory_(factory_params()), params_(factory_) {}

void SerialDtu::setParam(uint8_t tag, const Bytes &value)
{
    factory_[tag] = value;
    params_[tag] = value;
}

Bytes SerialDtu::queryReply() const
{
    Bytes r = {kMark, 0x92, 0, 0};
    for (const auto &[tag, value] : params_) {
        r.push_back(tag);
        // Replies keep the plain item layout, the length byte counting the whole item, unless asked
        // to write the serial settings as set frames do.
        r.push_back(tag == 0x0B && value.size() == 8 ? serialReplyLength_ : uint8_t(value.size() + 2));
        r.insert(r.end(), value.begin(), value.end());
    }
    r.push_back(kMark);
    r[2] = uint8_t(r.size());
    r[3] = uint8_t(r.size() >> 8);
    return r;
}

SerialDtu::Scan SerialDtu::scanSet(size_t &size, std::string &why) const
{
    size_t i = 4;
    while (true) {
        if (i >= buf_.size())
            return buf_.size() > kMaxFrame ? (why = "too long", Scan::Malformed) : Scan::Incomplete;
        if (buf_[i] == kMark) {
            size = i + 1;
            return Scan::Complete;
        }
        if (i + 1 >= buf_.size())
            return Scan::Incomplete;
        const uint8_t tag = buf_[i], len = buf_[i + 1];
        const Rule *r = rule(tag);
        if (!r) {
            why = "unknown tag " + hex(&tag, 1);
            return Scan::Malformed;
        }
        if (len < r->minLen || len > r->maxLen) {
            why = "bad length for tag " + hex(&tag, 1);
            return Scan::Malformed;
        }
        i += wire_size(tag, len);
    }
}

bool SerialDtu::applySet(size_t size, std::vector<std::string> &log, std::string &why)
{
    // Check the whole frame before touching the parameter set.
    unsigned sum = 0;
    int lastCount = -1, lastCountTag = -1;
    for (size_t i = 4; i + 1 < size; i += wire_size(buf_[i], buf_[i + 1])) {
        const uint8_t tag = buf_[i], len = buf_[i + 1];
        sum += len;
        const int countTag = count_tag_for(tag);
        if (lastCountTag >= 0 && countTag != lastCountTag) {
            why = "count without contents, tag " + hex(buf_.data() + i, 1);
            return false;
        }
        if (countTag >= 0 && (lastCountTag != countTag || lastCount != len - 2)) {
            why = "contents without a matching count, tag " + hex(&tag, 1);
            return false;
        }
        const bool isCount = is_count_tag(tag);
        lastCountTag = isCount ? tag : -1;
        lastCount = isCount ? buf_[i + 2] : -1;
    }
    if (lastCountTag >= 0) {
        why = "count without contents";
        return false;
    }
    const unsigned field = buf_[2] | unsigned(buf_[3]) << 8;
    if (field != sum + 5) {
        why = "length field " + std::to_string(field) + ", items say " + std::to_string(sum + 5);
        return false;
    }
    int items = 0;
    for (size_t i = 4; i + 1 < size; i += wire_size(buf_[i], buf_[i + 1])) {
        const uint8_t tag = buf_[i];
        const size_t n = tag == 0x0B ? 8 : buf_[i + 1] - 2;
        params_[tag] = Bytes(buf_.begin() + long(i) + 2, buf_.begin() + long(i + 2 + n));
        log.push_back("set " + hex(&tag, 1) + " " + hex(buf_.data() + i + 2, n));
        ++items;
    }
    log.push_back("applied " + std::to_string(items));
    return true;
}

Bytes SerialDtu::feed(const uint8_t *p, size_t n, std::vector<std::string> &log)
{
    buf_.insert(buf_.end(), p, p + n);
    Bytes out;
    while (!buf_.empty()) {
        if (buf_[0] != kMark || (buf_.size() >= 2 && buf_[1] != 0x10 && buf_[1] != 0x11 && buf_[1] != 0x12 &&
                                 buf_[1] != 0x18)) {
            size_t k = 1;
            while (k < buf_.size() && buf_[k] != kMark)
                ++k;
            out.insert(out.end(), buf_.begin(), buf_.begin() + long(k));
            log.push_back("data " + std::to_string(k));
            buf_.erase(buf_.begin(), buf_.begin() + long(k));
            continue;
        }
        if (buf_.size() < 4)
            break;
        const uint8_t cmd = buf_[1];
        if (cmd != 0x11) {
            if (buf_[2] != 4 || buf_[3] != 0) {
                log.push_back("rejected short frame with length " + hex(buf_.data() + 2, 2));
            } else if (cmd == 0x10) {
                log.push_back("probe");
                out.insert(out.end(), {kMark, 0x90, 4, 0});
            } else if (cmd == 0x12) {
                log.push_back("query");
                const Bytes r = queryReply();
                out.insert(out.end(), r.begin(), r.end());
            } else {
                params_ = factory_;
                log.push_back("reset");
                out.insert(out.end(), {kMark, 0x98, 4, 0});
            }
            buf_.erase(buf_.begin(), buf_.begin() + 4);
            continue;
        }
        size_t size = 0;
        std::string why;
        const Scan s = scanSet(size, why);
        if (s == Scan::Incomplete)
            break;
        if (s == Scan::Malformed) {
            log.push_back("rejected " + why);
            buf_.clear();
            break;
        }
        if (applySet(size, log, why))
            out.insert(out.end(), {kMark, 0x91, 4, 0});
        else
            log.push_back("rejected " + why);
        buf_.erase(buf_.begin(), buf_.begin() + long(size));
    }
    return out;
}

void SerialDtu::idle(std::vector<std::string> &log)
{
    if (buf_.empty())
        return;
    log.push_back("rejected incomplete frame of " + std::to_string(buf_.size()) + " bytes");
    buf_.clear();
}

} // namespace sersim
