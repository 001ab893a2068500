// A Modbus RTU bus behind one simulated DTU: a run of slave addresses, each with its own holding
// registers, answering read holding registers (3) and write single register (6).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace sim {

// CRC-16/MODBUS (polynomial 0xA001 reflected, initial 0xFFFF); sent low byte first.
uint16_t modbus_crc(const uint8_t *p, size_t n);

constexpr unsigned kMaxReadRegisters = 125;  // largest quantity of function 3
constexpr size_t kRequestLen = 8;            // functions 3 and 6: address, function, 2 x 16 bits, CRC

class ModbusBus {
public:
    // Slaves first..first+count-1 (clipped to 1..255), `registers` holding registers each; register i
    // of slave s starts as s*100 + i so that a poll shows whose bytes it got.
    ModbusBus(unsigned first, unsigned count, unsigned registers);

    // Takes bytes that came for the bus (one or more requests, or part of one) and appends every
    // answer frame to `answers`. A request with a wrong CRC is ignored, as is one for another slave.
    // `now_ns` lets a leftover partial request go stale after a second of silence.
    void feed(const uint8_t *p, size_t n, int64_t now_ns, std::vector<std::vector<uint8_t>> &answers);

    bool serves(unsigned slave) const { return slave >= first_ && slave <= last_ && slave != 0; }
    unsigned first() const { return first_; }
    unsigned last() const { return last_; }
    uint16_t reg(unsigned slave, unsigned index) const;

    struct Counters {
        uint64_t requests = 0;    // well-formed requests for one of our slaves
        uint64_t exceptions = 0;  // answered with an exception
        uint64_t bad_crc = 0;     // dropped for a wrong CRC
        uint64_t foreign = 0;     // for a slave we do not serve (stayed silent)
    } counters;

private:
    void handle(const uint8_t *req, size_t n, std::vector<std::vector<uint8_t>> &answers);
    static std::vector<uint8_t> exception(uint8_t slave, uint8_t function, uint8_t code);

    unsigned first_, last_, registers_;
    std::vector<uint16_t> regs_;  // (slave - first) * registers + index
    std::vector<uint8_t> pending_;
    int64_t pending_at_ = 0;
};

}  // namespace sim
