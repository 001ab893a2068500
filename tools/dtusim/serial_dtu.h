// One DTU as the setup tool sees it on its serial line: answers the connect probe, keeps a full
// parameter set, answers a query with every item, applies a set frame item by item and restores its
// factory set. Bytes that are no frame are echoed, as a loop-back data path. Written apart from
// dtuconf's own frame code, so that a fault in one is caught by the other.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace sersim {

using Bytes = std::vector<uint8_t>;

class SerialDtu {
public:
    SerialDtu();

    // Replaces (or adds) the value of `tag` in the current and the factory set, so that a reset keeps it.
    void setParam(uint8_t tag, const Bytes &value);

    // Length byte of item 0x0B in query replies: 10 (the plain item layout) or 8, the layout set
    // frames use, where the item still occupies 10 bytes.
    void setSerialReplyLength(uint8_t length) { serialReplyLength_ = length; }

    // Takes bytes from the line; returns what the DTU answers. Each event is one line in `log`:
    // "probe", "query", "reset", "set TT VALUE" per item then "applied N", "rejected WHY", "data N".
    Bytes feed(const uint8_t *p, size_t n, std::vector<std::string> &log);

    // The line went quiet: a frame still incomplete is dropped as malformed.
    void idle(std::vector<std::string> &log);
    bool pending() const { return !buf_.empty(); }

    // Value bytes by tag (item 0x0B: its 8 value bytes).
    const std::map<uint8_t, Bytes> &params() const { return params_; }

    // DD 92, length, every item in tag order, DD.
    Bytes queryReply() const;

private:
    enum class Scan { Incomplete, Malformed, Complete };
    Scan scanSet(size_t &size, std::string &why) const;
    bool applySet(size_t size, std::vector<std::string> &log, std::string &why);

    std::map<uint8_t, Bytes> factory_;
    std::map<uint8_t, Bytes> params_;
    Bytes buf_;
    uint8_t serialReplyLength_ = 10;
};

// The factory parameter set.
std::map<uint8_t, Bytes> factory_params();

} // namespace sersim
