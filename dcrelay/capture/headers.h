// The packets the capture file holds around the captured bytes, so that Wireshark shows addresses,
// ports and the right dissector: a synthesized IPv4 header with UDP or TCP for a DTU frame, and the
// exported-PDU tags of kLinkTypeUpperPdu for the bytes of a virtual port.
#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <cstdint>
#include <unordered_map>

namespace dcrelay::capture {

// One end of a synthesized packet: IPv4 address (host order, 127.0.0.1 = 0x7F000001) and port.
struct Endpoint {
    uint32_t ip = 0;
    uint16_t port = 0;
};

// IPv4 + UDP around the `n` bytes of `payload` (header checksum set, UDP checksum 0 as IPv4
// allows), written at `out` (room for 28 + n bytes); returns the bytes written.
int writeUdp(char *out, Endpoint from, Endpoint to, const char *payload, int n);

// IPv4 + TCP (ACK, PSH) around `payload`, with sequence numbers that run on per connection and
// direction, so that Wireshark follows each DTU's stream. Connections are known by the DTU's end.
class TcpSequences {
public:
    // `fromDtu`: the DTU sent it (`dtu` is `from`), otherwise the center did (`dtu` is `to`).
    // Written at `out` (room for 40 + n bytes); returns the bytes written.
    int write(char *out, Endpoint from, Endpoint to, bool fromDtu, const char *payload, int n);
    void clear() { streams_.clear(); }

private:
    struct Stream {
        uint32_t up = 1;   // next sequence number of the DTU's bytes
        uint32_t down = 1; // and of the center's
    };
    // Bounded: a fleet reconnecting for days makes new ports; past this the numbers start again.
    static constexpr size_t kMaxStreams = 4096;
    std::unordered_map<uint64_t, Stream> streams_;
};

// Exported-PDU tags: the dissector by name ("mbrtu", "data"), the direction (received: the serial
// program wrote it), then the bytes.
void appendUpperPdu(QByteArray &out, QByteArrayView dissector, bool received, QByteArrayView payload);

} // namespace dcrelay::capture
