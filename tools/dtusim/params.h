// The parameter set a simulated DTU keeps, answers queries from and changes on updates.
// On the wire an item is: tag (1 byte), item length = value length + 2 (1 byte), value.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace sim {

constexpr size_t kMaxParamValue = 253;  // the item length byte holds value + 2

struct ParamItem {
    uint8_t tag = 0;
    std::vector<uint8_t> value;
};

class ParamSet {
public:
    // Replaces the value of the first item with `tag`, or appends a new item.
    void set(uint8_t tag, std::vector<uint8_t> value);

    // The value of `tag`, or nullptr.
    const std::vector<uint8_t> *find(uint8_t tag) const;

    // Appends the items in order, as many whole items as fit in `limit` bytes; returns how many.
    size_t encode(std::vector<uint8_t> &out, size_t limit) const;

    // Applies the items of an update. A list that does not end exactly on an item boundary, or has an
    // item length below 2, is refused whole: returns false and changes nothing.
    bool apply(const uint8_t *p, size_t n, size_t *applied = nullptr);

    const std::vector<ParamItem> &items() const { return items_; }

private:
    std::vector<ParamItem> items_;
};

// The set a DTU starts with: every item the console's remote configuration reads, with plain values.
ParamSet default_params(const std::string &id, const std::string &center_host, uint16_t center_port,
                        bool tcp);

// Parses "TAG=VALUE", VALUE being one of u8:N, u16:N (two bytes, high first), ip:A.B.C.D,
// hex:0A0B.. (blanks allowed), text:STRING, or a bare STRING. False with `error` set on bad input.
bool parse_param(const std::string &text, ParamItem &item, std::string &error);

// Reads one "TAG=VALUE" per line; blank lines and lines starting with '#' are skipped.
bool load_param_file(const std::string &path, std::vector<ParamItem> &items, std::string &error);

}  // namespace sim
