/*
 * Turns a status snapshot into the Prometheus text format: for each metric a HELP and a TYPE line,
 * then its samples. metricsText() goes from the service totals through DTUs, ports and the broker
 * link to the build data, appending to one buffer held by a Writer and moving it out at the end.
 * The format wants the lines of one family kept together, so the DTU and port lists are walked
 * once per family, not once per entry.
 */
#include "http/metrics.h"

#include <charconv>

namespace dcrelay {

namespace {

// The text format escapes these three characters in a quoted label value: a raw quote would end
// the value early, and a raw newline the sample. The value a"b becomes a\"b. Other bytes, those of
// UTF-8 included, pass unchanged.
void appendLabelValue(QByteArray &out, QByteArrayView value)
{
    for (char c : value) {
        if (c == '\\')
            out += "\\\\";
        else if (c == '"')
            out += "\\\"";
        else if (c == '\n')
            out += "\\n";
        else
            out += c;
    }
}

class Writer {
public:
    explicit Writer(qsizetype reserve) { out_.reserve(reserve); }

    // Writes the two header lines; call it once per name, before that name's samples. `help` goes
    // out unescaped, so it must hold no backslash or newline.
    void family(const char *name, const char *type, const char *help)
    {
        out_ += "# HELP ";
        out_ += name;
        out_ += ' ';
        out_ += help;
        out_ += "\n# TYPE ";
        out_ += name;
        out_ += ' ';
        out_ += type;
        out_ += '\n';
    }
    void sample(const char *name, double value) { sample(name, {}, value); }
    // Writes one line such as dcrelay_drops_total{cause="x"} 3, or without braces if there are no
    // labels. The label values are views, so their bytes must live until the call returns; a
    // temporary toUtf8() in the argument list does.
    void sample(const char *name, std::initializer_list<std::pair<const char *, QByteArrayView>> labels, double value)
    {
        out_ += name;
        if (labels.size() > 0) {
            out_ += '{';
            bool first = true;
            for (const auto &[key, v] : labels) {
                if (!first)
                    out_ += ',';
                first = false;
                out_ += key;
                out_ += "=\"";
                appendLabelValue(out_, v);
                out_ += '"';
            }
            out_ += '}';
        }
        out_ += ' ';
        // Every value here is a whole number: written as one, which costs a tenth of a double's form.
        if (value == double(qlonglong(value))) {
            // The smallest qlonglong takes 20 characters with its sign, so to_chars has room for
            // any value. It writes no terminating zero, hence the length taken from r.ptr.
            char digits[24];
            const auto r = std::to_chars(digits, digits + sizeof digits, qlonglong(value));
            out_.append(digits, r.ptr - digits);
        } else
            out_ += QByteArray::number(value, 'g', 17);
        out_ += '\n';
    }
    // One family with one sample.
    void single(const char *name, const char *type, const char *help, double value)
    {
        family(name, type, help);
        sample(name, value);
    }
    // Moves the buffer out, so it has to be the last call on a writer.
    QByteArray take() { return std::move(out_); }

private:
    QByteArray out_;
};

} // namespace

// Offers the writer's escaping on its own; the surrounding quotes are left to the caller.
QByteArray labelValue(QByteArrayView value)
{
    QByteArray out;
    out.reserve(value.size());
    appendLabelValue(out, value);
    return out;
}

QByteArray metricsText(const StatusSnapshot &s)
{
    // A size guess that spares regrowing: 500 DTUs reserve 4096 + 500 * 400 = 204096 bytes. A
    // longer text still fits, as the array grows.
    Writer w(4096 + s.dtus.size() * 400);
    const Totals &t = s.totals;
    w.single("dcrelay_service_running", "gauge", "1 while the DTU service runs.", s.service.running ? 1 : 0);
    w.single("dcrelay_dtus_online", "gauge", "DTUs on line.", s.service.online);
    w.single("dcrelay_dtus_capacity", "gauge", "DTUs the service can hold on line.", s.service.capacity);
    // Counters travel as double, which holds whole numbers exactly up to 2^53 (9007199254740992).
    w.single("dcrelay_registrations_total", "counter", "Registration packets from DTUs.", double(t.traffic.registrations));
    w.single("dcrelay_logoffs_total", "counter", "Log-off packets from DTUs.", double(t.traffic.logoffs));
    w.single("dcrelay_received_packets_total", "counter", "User data packets received from DTUs.", double(t.traffic.packetsUp));
    w.single("dcrelay_received_bytes_total", "counter", "User data bytes received from DTUs.", double(t.traffic.bytesUp));
    w.single("dcrelay_sent_packets_total", "counter", "User data packets sent to DTUs.", double(t.traffic.packetsDown));
    w.single("dcrelay_sent_bytes_total", "counter", "User data bytes sent to DTUs.", double(t.traffic.bytesDown));
    w.single("dcrelay_acknowledgements_total", "counter", "User data packets acknowledged to DTUs.",
             double(t.traffic.acknowledgements));
    w.family("dcrelay_drops_total", "counter", "Frames and packets dropped, by cause.");
    for (const auto &[cause, n] : t.drops)
        w.sample("dcrelay_drops_total", {{"cause", cause.toUtf8()}}, double(n));
    w.single("dcrelay_log_write_failures_total", "counter", "Daily log batches that could not be written whole.",
             double(t.logWriteFailures));
    w.single("dcrelay_output_lines_dropped_total", "counter",
             "Lines not printed because the reader of stdout or stderr stalled.", double(t.outputLinesDropped));

    // Only DTUs in the snapshot get a sample: one that goes off line takes its series with it, and
    // with none on line the family is just its header.
    w.family("dcrelay_dtu_received_packets_total", "counter", "User data packets received, per DTU on line.");
    for (const OnlineDtu &d : s.dtus)
        w.sample("dcrelay_dtu_received_packets_total", {{"dtu", d.id}}, double(d.traffic.packetsUp));
    w.family("dcrelay_dtu_received_bytes_total", "counter", "User data bytes received, per DTU on line.");
    for (const OnlineDtu &d : s.dtus)
        w.sample("dcrelay_dtu_received_bytes_total", {{"dtu", d.id}}, double(d.traffic.bytesUp));
    w.family("dcrelay_dtu_sent_packets_total", "counter", "User data packets sent, per DTU on line.");
    for (const OnlineDtu &d : s.dtus)
        w.sample("dcrelay_dtu_sent_packets_total", {{"dtu", d.id}}, double(d.traffic.packetsDown));
    w.family("dcrelay_dtu_sent_bytes_total", "counter", "User data bytes sent, per DTU on line.");
    for (const OnlineDtu &d : s.dtus)
        w.sample("dcrelay_dtu_sent_bytes_total", {{"dtu", d.id}}, double(d.traffic.bytesDown));

    w.family("dcrelay_port_writes_total", "counter", "Frames from DTUs written to a virtual port.");
    for (const PortStatus &p : s.ports)
        w.sample("dcrelay_port_writes_total", {{"port", p.name.toUtf8()}}, double(p.writes));
    w.family("dcrelay_port_written_bytes_total", "counter", "Bytes from DTUs written to a virtual port.");
    for (const PortStatus &p : s.ports)
        w.sample("dcrelay_port_written_bytes_total", {{"port", p.name.toUtf8()}}, double(p.writeBytes));
    w.family("dcrelay_port_drops_total", "counter", "Frames from DTUs dropped at a virtual port.");
    for (const PortStatus &p : s.ports)
        w.sample("dcrelay_port_drops_total", {{"port", p.name.toUtf8()}}, double(p.drops));
    w.family("dcrelay_gateway_requests_total", "counter", "Modbus TCP gateway requests, by port and result.");
    for (const PortStatus &p : s.ports)
        for (const ListenerStatus &l : p.listeners) {
            // Listeners of other kinds add nothing here. Each one that matches gives three samples
            // told apart by `result`, zeros included, so their sum is the count of finished
            // requests.
            if (l.kind != QLatin1String("Modbus TCP"))
                continue;
            // Converted once and kept in a local, as the three calls below only view it.
            const QByteArray port = p.name.toUtf8();
            w.sample("dcrelay_gateway_requests_total", {{"port", port}, {"result", "answered"}}, double(l.answers));
            w.sample("dcrelay_gateway_requests_total", {{"port", port}, {"result", "timeout"}}, double(l.timeouts));
            w.sample("dcrelay_gateway_requests_total", {{"port", port}, {"result", "exception"}}, double(l.exceptions));
        }

    // Written whatever the state of the link, so a lost broker reads as 0 and not as a missing
    // series.
    w.single("dcrelay_mqtt_connected", "gauge", "1 while the broker link is connected.", s.mqtt.connected ? 1 : 0);
    w.single("dcrelay_mqtt_queued_messages", "gauge", "Messages waiting for the broker.", s.mqtt.queued);
    w.single("dcrelay_mqtt_dropped_messages_total", "counter", "Messages dropped because the queue was full.",
             double(s.mqtt.dropped));

    w.single("process_start_time_seconds", "gauge", "Start time of the process since the epoch, in seconds.",
             double(s.processStartUtc));
    w.family("dcrelay_build_info", "gauge", "The console's version.");
    // The value stays 1 and the version sits in the label, the usual way to expose a text as a
    // metric.
    w.sample("dcrelay_build_info", {{"version", s.version.toUtf8()}}, 1);
    return w.take();
}

} // namespace dcrelay
