// Topic names and payloads of the broker link. Pure functions: bytes and values in, bytes out.
//
//   <prefix>/<dtu-id>/status              retained JSON: on line (addresses, login time) or off line
//   <prefix>/<dtu-id>/up                  each user-data payload (raw, or JSON with Up_Format=json)
//   <prefix>/<dtu-id>/down                subscribed: bytes for the DTU
//   <prefix>/<dtu-id>/down/result         JSON: what became of a down message
//   <prefix>/center/<client-id>/state     retained JSON: running, stopped, closed; "lost" is the will
#pragma once

#include <QByteArray>
#include <cstdint>

namespace dcrelay {

// A DTU identifier as one topic level: printable ASCII stays, every other byte and '/', '+', '#',
// '%' become %XX (upper-case hex), so no DTU can name a topic outside its own.
QByteArray topicLevel(const char *id, int length);

// The identifier of "<prefix>/<level>/down", decoded, when `topic` is one and the level decodes to
// 1..11 bytes; otherwise false.
bool downTopicId(const QByteArray &prefix, const QByteArray &topic, QByteArray *id);

// UTC seconds as ISO 8601, "2024-03-01T00:00:05Z".
QByteArray isoTime(int64_t utcSeconds);

// An address whose most significant byte is the first octet and a port, "10.1.2.3:4660".
QByteArray endpoint(uint32_t address, uint16_t port);

struct DtuStatus {
    bool online = false;
    uint32_t gatewayIp = 0, terminalIp = 0; // most significant byte first
    uint16_t gatewayPort = 0, terminalPort = 0;
    int64_t loginTime = 0;                   // UTC seconds
    bool operator==(const DtuStatus &) const = default;
};

// {"state":"online","center":..,"gateway":..,"terminal":..,"login_time":..,"login_utc":..} or
// {"state":"offline","center":..,"time":..,"utc":..} (`now` is when it was seen off line).
QByteArray statusPayload(const DtuStatus &status, const QByteArray &center, int64_t now);

// {"state":..,"center":..,"dtus":N,"time":..,"utc":..}; the will is {"state":"lost","center":..,"dtus":"unknown"}:
// every DTU whose status names this center is then unknown.
QByteArray centerPayload(const char *state, const QByteArray &center, int dtus, int64_t now);
QByteArray willPayload(const QByteArray &center);

// {"dtu":..,"time":..,"utc":..,"data":"<base64>"}, the JSON form of an up message.
QByteArray upJson(const QByteArray &id, const uint8_t *bytes, int length, int64_t receiveTime);

// {"result":..,"center":..,"length":N}: "sent", "not on line", "too long", "empty" or "retained".
QByteArray resultPayload(const char *result, const QByteArray &center, int length);

} // namespace dcrelay
