#include "modbus.h"

#include <algorithm>

namespace sim {

namespace {
constexpr int64_t kStaleNs = 1000000000;  // RTU frames end at a silence; a second is plenty
constexpr uint8_t kIllegalFunction = 0x01, kIllegalAddress = 0x02, kIllegalValue = 0x03;

void put_crc(std::vector<uint8_t> &f)
{
    const uint16_t crc = modbus_crc(f.data(), f.size());
    f.push_back(uint8_t(crc));
    f.push_back(uint8_t(crc >> 8));
}

bool crc_ok(const uint8_t *p, size_t n)
{
    return n >= 4 && modbus_crc(p, n - 2) == uint16_t(p[n - 2] | p[n - 1] << 8);
}
}  // namespace

uint16_t modbus_crc(const uint8_t *p, size_t n)
{
    uint16_t crc = 0xFFFF;
    for (size_t i = 0; i < n; ++i) {
        crc ^= p[i];
        for (int b = 0; b < 8; ++b)
            crc = (crc & 1) ? uint16_t((crc >> 1) ^ 0xA001) : uint16_t(crc >> 1);
    }
    return crc;
}

ModbusBus::ModbusBus(unsigned first, unsigned count, unsigned registers) : registers_(registers)
{
    if (count == 0 || first == 0 || first > 255) {
        first_ = 1;
        last_ = 0;
        return;
    }
    first_ = first;
    last_ = std::min(first + count - 1, 255u);
    regs_.resize(size_t(last_ - first_ + 1) * registers_);
    for (unsigned s = first_; s <= last_; ++s)
        for (unsigned i = 0; i < registers_; ++i)
            regs_[(s - first_) * registers_ + i] = uint16_t(s * 100 + i);
}

uint16_t ModbusBus::reg(unsigned slave, unsigned index) const
{
    if (!serves(slave) || index >= registers_)
        return 0;
    return regs_[(slave - first_) * registers_ + index];
}

void ModbusBus::feed(const uint8_t *p, size_t n, int64_t now_ns, std::vector<std::vector<uint8_t>> &answers)
{
    if (!pending_.empty() && now_ns - pending_at_ > kStaleNs)
        pending_.clear();
    pending_.insert(pending_.end(), p, p + n);
    pending_at_ = now_ns;

    size_t off = 0;
    while (pending_.size() - off >= 2) {
        const uint8_t *f = pending_.data() + off;
        const size_t avail = pending_.size() - off;
        const uint8_t function = f[1];
        // Functions 3 and 6 have a fixed request length; any other request is what is left.
        const size_t len = (function == 3 || function == 6) ? kRequestLen : avail;
        if (avail < len)
            break;
        if (!crc_ok(f, len)) {
            ++counters.bad_crc;
            off = pending_.size();  // nothing after a broken frame can be trusted
            break;
        }
        handle(f, len, answers);
        off += len;
    }
    pending_.erase(pending_.begin(), pending_.begin() + long(off));
}

std::vector<uint8_t> ModbusBus::exception(uint8_t slave, uint8_t function, uint8_t code)
{
    std::vector<uint8_t> f{slave, uint8_t(function | 0x80), code};
    put_crc(f);
    return f;
}

void ModbusBus::handle(const uint8_t *req, size_t n, std::vector<std::vector<uint8_t>> &answers)
{
    const uint8_t slave = req[0], function = req[1];
    if (!serves(slave)) {
        ++counters.foreign;
        return;
    }
    ++counters.requests;
    uint16_t *regs = regs_.data() + size_t(slave - first_) * registers_;
    if (function == 3) {
        const unsigned start = uint16_t(req[2] << 8 | req[3]);
        const unsigned quantity = uint16_t(req[4] << 8 | req[5]);
        if (quantity < 1 || quantity > kMaxReadRegisters) {
            ++counters.exceptions;
            answers.push_back(exception(slave, function, kIllegalValue));
        } else if (start + quantity > registers_) {
            ++counters.exceptions;
            answers.push_back(exception(slave, function, kIllegalAddress));
        } else {
            std::vector<uint8_t> f{slave, function, uint8_t(quantity * 2)};
            for (unsigned i = 0; i < quantity; ++i) {
                f.push_back(uint8_t(regs[start + i] >> 8));
                f.push_back(uint8_t(regs[start + i]));
            }
            put_crc(f);
            answers.push_back(std::move(f));
        }
    } else if (function == 6) {
        const unsigned address = uint16_t(req[2] << 8 | req[3]);
        if (address >= registers_) {
            ++counters.exceptions;
            answers.push_back(exception(slave, function, kIllegalAddress));
        } else {
            regs[address] = uint16_t(req[4] << 8 | req[5]);
            answers.emplace_back(req, req + n);  // the answer repeats the request
        }
    } else {
        ++counters.exceptions;
        answers.push_back(exception(slave, function, kIllegalFunction));
    }
}

}  // namespace sim
