#include "params.h"

#include <arpa/inet.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>

namespace sim {

void ParamSet::set(uint8_t tag, std::vector<uint8_t> value)
{
    for (auto &item : items_)
        if (item.tag == tag) {
            item.value = std::move(value);
            return;
        }
    items_.push_back({tag, std::move(value)});
}

const std::vector<uint8_t> *ParamSet::find(uint8_t tag) const
{
    for (const auto &item : items_)
        if (item.tag == tag)
            return &item.value;
    return nullptr;
}

size_t ParamSet::encode(std::vector<uint8_t> &out, size_t limit) const
{
    size_t used = 0, count = 0;
    for (const auto &item : items_) {
        const size_t len = item.value.size() + 2;
        if (used + len > limit)
            break;
        out.push_back(item.tag);
        out.push_back(uint8_t(len));
        out.insert(out.end(), item.value.begin(), item.value.end());
        used += len;
        ++count;
    }
    return count;
}

bool ParamSet::apply(const uint8_t *p, size_t n, size_t *applied)
{
    for (size_t off = 0; off < n;) {
        if (off + 2 > n || p[off + 1] < 2 || off + p[off + 1] > n)
            return false;
        off += p[off + 1];
    }
    size_t count = 0;
    for (size_t off = 0; off < n; off += p[off + 1], ++count)
        set(p[off], std::vector<uint8_t>(p + off + 2, p + off + p[off + 1]));
    if (applied)
        *applied = count;
    return true;
}

namespace {

std::vector<uint8_t> text(const std::string &s) { return {s.begin(), s.end()}; }
std::vector<uint8_t> u8(unsigned v) { return {uint8_t(v)}; }
std::vector<uint8_t> u16(unsigned v) { return {uint8_t(v >> 8), uint8_t(v)}; }

std::vector<uint8_t> ipv4(const std::string &dotted)
{
    in_addr a{};
    if (inet_pton(AF_INET, dotted.c_str(), &a) != 1)
        a.s_addr = 0;
    const auto *b = reinterpret_cast<const uint8_t *>(&a.s_addr);
    return {b[0], b[1], b[2], b[3]};
}

bool number(const std::string &s, unsigned long max, unsigned long &v)
{
    if (s.empty())
        return false;
    char *end = nullptr;
    errno = 0;
    v = std::strtoul(s.c_str(), &end, 0);
    return errno == 0 && *end == 0 && s[0] != '-' && v <= max;
}

int hexdigit(char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

ParamSet default_params(const std::string &id, const std::string &center_host, uint16_t center_port, bool tcp)
{
    ParamSet p;
    p.set(1, text("*99***1#"));        // service code (GPRS)
    p.set(2, text(""));                // PPP user name
    p.set(3, text(""));                // PPP password
    p.set(4, text("CMNET"));           // access point name
    p.set(6, text(id));                // DTU identifier
    p.set(7, u16(5001));               // local port
    p.set(8, u16(40));                 // on-line report interval, seconds
    p.set(9, u16(256));                // largest packet
    p.set(10, u16(0));                 // reconnect interval
    p.set(11, u8(1));                  // debug state
    p.set(12, u16(600));               // last packet idle time
    p.set(35, u8(10));                 // packet separator
    p.set(13, ipv4(center_host));      // primary center address
    p.set(14, text(""));               // center domain name
    p.set(15, u16(0));                 // domain check interval
    p.set(16, u16(center_port));       // primary center port
    p.set(17, ipv4("0.0.0.0"));        // DNS server
    p.set(32, ipv4("0.0.0.0"));        // backup center address
    p.set(33, u16(0));                 // backup center port
    p.set(18, text("57600-8-1-0-3"));  // serial settings
    p.set(19, u8(0));                  // terminal type
    p.set(20, u8(2));                  // call type
    p.set(21, u16(60));                // call interval
    p.set(22, u16(0));                 // off-line interval
    p.set(23, text(""));               // center identifier
    p.set(24, u8(1));                  // transfer mode: protocol
    p.set(25, u8(tcp ? 1 : 0));        // connection to the center: 1 TCP, 0 UDP
    p.set(34, u16(5));                 // TCP keep-alive interval
    p.set(36, u16(0));                 // PPP keep-alive interval
    p.set(37, u8(0));                  // heartbeat length
    p.set(38, {});                     // heartbeat data
    p.set(114, text("SN" + id));       // serial number
    p.set(117, text("dtusim"));        // model
    p.set(112, text("dtusim 1.0"));    // software version
    return p;
}

bool parse_param(const std::string &s, ParamItem &item, std::string &error)
{
    const size_t eq = s.find('=');
    unsigned long tag = 0;
    if (eq == std::string::npos || !number(s.substr(0, eq), 255, tag) || tag == 0) {
        error = "expected TAG=VALUE with TAG 1..255: " + s;
        return false;
    }
    item.tag = uint8_t(tag);
    const std::string v = s.substr(eq + 1);
    auto with = [&](const char *prefix) { return v.rfind(prefix, 0) == 0; };
    unsigned long n = 0;
    if (with("u8:")) {
        if (!number(v.substr(3), 255, n)) {
            error = "u8 needs 0..255: " + s;
            return false;
        }
        item.value = u8(unsigned(n));
    } else if (with("u16:")) {
        if (!number(v.substr(4), 65535, n)) {
            error = "u16 needs 0..65535: " + s;
            return false;
        }
        item.value = u16(unsigned(n));
    } else if (with("ip:")) {
        in_addr a{};
        if (inet_pton(AF_INET, v.c_str() + 3, &a) != 1) {
            error = "ip needs A.B.C.D: " + s;
            return false;
        }
        item.value = ipv4(v.substr(3));
    } else if (with("hex:")) {
        item.value.clear();
        int high = -1;
        for (char c : v.substr(4)) {
            if (c == ' ')
                continue;
            const int d = hexdigit(c);
            if (d < 0) {
                error = "hex needs pairs of hex digits: " + s;
                return false;
            }
            if (high < 0) {
                high = d;
            } else {
                item.value.push_back(uint8_t(high << 4 | d));
                high = -1;
            }
        }
        if (high >= 0) {
            error = "hex needs pairs of hex digits: " + s;
            return false;
        }
    } else {
        item.value = text(with("text:") ? v.substr(5) : v);
    }
    if (item.value.size() > kMaxParamValue) {
        error = "value longer than 253 bytes: " + s;
        return false;
    }
    return true;
}

bool load_param_file(const std::string &path, std::vector<ParamItem> &items, std::string &error)
{
    std::ifstream in(path);
    if (!in) {
        error = "cannot open " + path;
        return false;
    }
    std::string line;
    for (int lineno = 1; std::getline(in, line); ++lineno) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (line.empty() || line[0] == '#')
            continue;
        ParamItem item;
        if (!parse_param(line, item, error)) {
            error = path + ":" + std::to_string(lineno) + ": " + error;
            return false;
        }
        items.push_back(std::move(item));
    }
    return true;
}

}  // namespace sim
