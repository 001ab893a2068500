// The console's broker link under load: dcrelay --headless with a real mosquitto broker, 500 DTUs at
// 20 frames/s each (490 dtusim DTUs and 10 probe DTUs of this program, whose frames carry their send
// time), beside the same run with the link off. Per run: frames lost at the DTUs (acknowledgements)
// and at a subscriber of <prefix>/+/up, acknowledgement latency (dtusim and the probes), send-to-
// subscriber latency of the probes' frames, the console's CPU per frame and peak memory.
// Runs: the link off; the link at QoS 1 with a QoS 1 subscriber, with a QoS 0 subscriber; both QoS 0.
// Usage: bench_mqtt [seconds (20)] [dtus (500)] [rate per DTU (20)]
#include "benchutil.h"
#include "benchhome.h"
#include "freeport.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>
#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <deque>
#include <map>
#include <mosquitto.h>
#include <mqtt_protocol.h>
#include <mutex>
#include <netinet/in.h>
#include <poll.h>
#include <pwd.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

// These DTUs come out of the requested total: of 500, dtusim plays 490 and this program ten. A
// change here also moves the lower limit main puts on the DTU count.
constexpr int kProbes = 10;
// Eight bytes with no terminating zero, so it must be copied and compared by length, never as a C
// string. The subscriber tells probe frames from dtusim's by it.
const char kMagic[8] = {'M', 'Q', 'P', 'R', 'O', 'B', 'E', '1'};

QString bin(const char *name) { return QCoreApplication::applicationDirPath() + QLatin1Char('/') + QLatin1String(name); }

// Send and arrival times are both taken in this process from the same steady clock, so they can be
// subtracted directly, and a change of the wall clock does not disturb them.
int64_t nowNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Takes a copy because it sorts; the caller's samples keep their order. The index is rounded down:
// five samples at 0.50 give 2.5, so element 2, the middle one. The clamp keeps p = 1 inside the
// vector, and no samples give 0.
double percentile(std::vector<double> v, double p)
{
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, size_t(p * double(v.size())))];
}

// utime + stime of the process's main (UI) thread, in seconds.
double uiThreadSeconds(qint64 pid)
{
    // The main thread's task id equals the process id, hence the same number twice in the path.
    QFile f(QStringLiteral("/proc/%1/task/%1/stat").arg(pid));
    if (!f.open(QIODevice::ReadOnly))
        return 0;
    const QByteArray stat = f.readAll();
    // The command name stands in parentheses and may itself hold spaces or brackets, so splitting
    // starts after the last one. The list then begins at the state, field 3 of the line, which
    // puts utime (14) at index 11 and stime (15) at 12.
    const QList<QByteArray> fields = stat.mid(stat.lastIndexOf(')') + 2).split(' ');
    return (fields.value(11).toDouble() + fields.value(12).toDouble()) / double(sysconf(_SC_CLK_TCK));
}

std::vector<uint8_t> packet(uint8_t type, const std::string &id, const std::vector<uint8_t> &payload)
{
    // The length covers the whole frame: two markers, type, two length bytes and the 11-byte
    // identifier make 16. A 20-byte payload gives 36, sent high byte first as 00 24.
    const size_t length = 16 + payload.size();
    std::vector<uint8_t> p{0x7B, type, uint8_t(length >> 8), uint8_t(length)};
    // The identifier field has a fixed width: shorter ones are filled with zeros, longer ones cut.
    for (size_t i = 0; i < 11; ++i)
        p.push_back(i < id.size() ? uint8_t(id[i]) : 0);
    p.insert(p.end(), payload.begin(), payload.end());
    p.push_back(0x7B);
    return p;
}

// Member order matters: the destructor stops the process first, and the directory with its
// configuration, declared before the process, is removed last.
struct Broker {
    QTemporaryDir dir;
    uint16_t port = freeLoopbackPort();
    QProcess process;
    Broker()
    {
        QFile conf(dir.filePath(QStringLiteral("broker.conf")));
        conf.open(QIODevice::WriteOnly);
        // Mosquitto started as root switches to another account unless told otherwise; naming the
        // current one keeps it on the account that owns the temporary directory.
        const passwd *me = getpwuid(getuid());
        conf.write("listener " + QByteArray::number(port) + " 127.0.0.1\nallow_anonymous true\nuser " +
                   QByteArray(me ? me->pw_name : "root") + "\n");
        conf.close();
        process.setStandardOutputFile(QProcess::nullDevice());
        process.setStandardErrorFile(QProcess::nullDevice());
        // Debian installs the broker in /usr/sbin, which a user's PATH may not hold.
        const QString found = QStandardPaths::findExecutable(QStringLiteral("mosquitto"));
        process.start(found.isEmpty() ? QStringLiteral("/usr/sbin/mosquitto") : found, {QStringLiteral("-c"), conf.fileName()});
        process.waitForStarted();
        // waitForStarted only shows that the process was launched; the pause gives it time to open
        // its listener before the subscriber makes its connection.
        QThread::msleep(300);
    }
    ~Broker()
    {
        process.terminate();
        process.waitForFinished(5000);
    }
};

// Everything <prefix>/+/up brings: a count, and for probe frames the time from send to here.
struct Subscriber {
    mosquitto *m = nullptr;
    // Guards received and latencyUs, which the mosquitto thread writes while runOnce reads them.
    std::mutex mutex;
    int64_t received = 0;
    std::vector<double> latencyUs;
    std::atomic<bool> subscribed{false};
    int qos_ = 1;

    Subscriber(uint16_t port, int qos)
    {
        mosquitto_lib_init();
        // The object's address becomes the callbacks' user data, so it must stay in place until
        // the loop thread has stopped.
        m = mosquitto_new("bench-subscriber", true, this);
        qos_ = qos;
        mosquitto_int_option(m, MOSQ_OPT_PROTOCOL_VERSION, MQTT_PROTOCOL_V5);
        // Subscribing from the connect callback puts the request after the broker's acceptance,
        // and repeats it should the loop thread have to reconnect.
        mosquitto_connect_v5_callback_set(m, [](mosquitto *m, void *self, int, int, const mosquitto_property *) {
            mosquitto_subscribe_v5(m, nullptr, "dtu/+/up", static_cast<Subscriber *>(self)->qos_, 0, nullptr);
        });
        mosquitto_subscribe_v5_callback_set(m, [](mosquitto *, void *self, int, int, const int *, const mosquitto_property *) {
            static_cast<Subscriber *>(self)->subscribed = true;
        });
        mosquitto_message_v5_callback_set(m, [](mosquitto *, void *self, const mosquitto_message *msg, const mosquitto_property *) {
            auto *s = static_cast<Subscriber *>(self);
            // Read before taking the lock, so that waiting for the mutex does not count as
            // delivery time.
            const int64_t now = nowNs();
            std::lock_guard lock(s->mutex);
            ++s->received;
            // Sixteen bytes are the magic and the send time; anything shorter or without the magic
            // is counted but gives no latency.
            if (msg->payloadlen >= 16 && std::memcmp(msg->payload, kMagic, 8) == 0) {
                int64_t sent;
                std::memcpy(&sent, static_cast<const char *>(msg->payload) + 8, 8);
                s->latencyUs.push_back(double(now - sent) / 1e3);
            }
        });
        mosquitto_connect(m, "127.0.0.1", port, 30);
        mosquitto_loop_start(m);
        // Waits at most 100 x 20 ms = 2 s for the broker's confirmation, then goes on regardless.
        // Frames published before the subscription holds would be missing from the count.
        for (int i = 0; i < 100 && !subscribed; ++i)
            QThread::msleep(20);
    }
    ~Subscriber()
    {
        // The disconnect lets the loop thread end, the unforced stop waits for it, and only then
        // may the client be freed, since callbacks use both it and this object.
        mosquitto_disconnect(m);
        mosquitto_loop_stop(m, false);
        mosquitto_destroy(m);
    }
};

struct Center {
    QTemporaryDir home;
    uint16_t port = freeLoopbackPort();
    QProcess process;
    // A brokerPort of 0 means the link is off: no MQTT section is written and qos has no effect.
    Center(uint16_t brokerPort, int qos)
    {
        writeBenchHome(home.path(), port, "UDP",
                       brokerPort ? "[MQTT]\nHost=127.0.0.1\nPort=" + QByteArray::number(brokerPort) + "\nClient_ID=bench\nQoS=" +
                                        QByteArray::number(qos) + "\n"
                                  : QByteArray());
        process.setStandardOutputFile(QProcess::nullDevice());
        process.start(bin("dcrelay"), {QStringLiteral("--headless"), QStringLiteral("--home"), home.path()});
        process.waitForStarted();
        QThread::msleep(1500); // the service starts 100 ms after load, the broker link at once
    }
    ~Center()
    {
        process.terminate();
        process.waitForFinished(10000);
    }
};

// DTUs of this program: register, then frames at `rate` each carrying magic, send time, sequence.
struct Probes {
    std::vector<int> fds;
    std::vector<std::deque<int64_t>> pending; // send times waiting for acknowledgement, per probe
    std::vector<double> ackUs;
    int64_t sent = 0, acks = 0;

    explicit Probes(uint16_t port)
    {
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(port);
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        for (int i = 0; i < kProbes; ++i) {
            // Non-blocking, so that drain can read until nothing is left; connected, so that plain
            // send and recv work with the console's port alone.
            const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
            connect(fd, reinterpret_cast<const sockaddr *>(&to), sizeof to);
            fds.push_back(fd);
            const auto reg = packet(0x01, id(i), {10, 1, 2, 3, 0x12, 0x34});
            [[maybe_unused]] ssize_t n = send(fd, reg.data(), reg.size(), 0);
        }
        // Must come before the first drain, which indexes this vector. That drain throws away the
        // answers to the registrations, as nothing is pending yet.
        pending.resize(kProbes);
        QThread::msleep(200);
        drain();
    }
    ~Probes()
    {
        for (int fd : fds)
            close(fd);
    }
    // Seven eights and four digits fill the 11 identifier bytes exactly: probe 3 is 88888881003.
    static std::string id(int i) { return "8888888" + std::to_string(1000 + i); }

    void drain()
    {
        uint8_t buf[2048];
        // One reading serves the whole pass, so the acknowledgement times are only as fine as the
        // calls are frequent; run calls at least about every millisecond while it waits.
        const int64_t now = nowNs();
        for (int i = 0; i < kProbes; ++i) {
            ssize_t n;
            while ((n = recv(fds[size_t(i)], buf, sizeof buf, 0)) > 0) {
                // Only the type of an answer is looked at, so each acknowledgement is matched to
                // the oldest send still pending on that probe.
                if (n >= 16 && buf[1] == 0x85 && !pending[size_t(i)].empty()) {
                    ackUs.push_back(double(now - pending[size_t(i)].front()) / 1e3);
                    pending[size_t(i)].pop_front();
                    ++acks;
                }
            }
        }
    }

    void run(double seconds, double rate)
    {
        // At 20 frames/s the step is 50 ms, so 20 s make 400 rounds and 4000 probe frames. Rounds
        // follow the planned times, not the end of the previous round, so a late one does not
        // shift the rest.
        const int64_t start = nowNs(), step = int64_t(1e9 / rate), end = start + int64_t(seconds * 1e9);
        uint32_t seq = 0;
        for (int64_t next = start; next < end; next += step) {
            while (nowNs() < next) {
                pollfd p[kProbes];
                for (int i = 0; i < kProbes; ++i)
                    p[i] = {fds[size_t(i)], POLLIN, 0};
                // Returns early when an answer arrives, which keeps the measured latency close to
                // the arrival; the 1 ms limit keeps the next round on time.
                poll(p, kProbes, 1);
                drain();
            }
            for (int i = 0; i < kProbes; ++i) {
                std::vector<uint8_t> payload(kMagic, kMagic + 8);
                // Stamped per probe just before its send, so the time spent on earlier probes of
                // the round is not charged to this one.
                const int64_t t = nowNs();
                // Layout: magic in bytes 0-7, send time in 8-15, sequence in 16-19. The subscriber
                // reads the time at the same offset.
                payload.resize(20);
                std::memcpy(payload.data() + 8, &t, 8);
                std::memcpy(payload.data() + 16, &seq, 4);
                const auto p = packet(0x09, id(i), payload);
                // Only a frame the socket took whole is counted and queued, so sent stays in step
                // with the acknowledgements to expect.
                if (send(fds[size_t(i)], p.data(), p.size(), 0) == ssize_t(p.size())) {
                    pending[size_t(i)].push_back(t);
                    ++sent;
                }
            }
            ++seq;
        }
        // Late acknowledgements get up to 2 s; the wait ends at once when all are in.
        const int64_t until = nowNs() + int64_t(2e9);
        while (acks < sent && nowNs() < until) {
            QThread::msleep(5);
            drain();
        }
    }
};

// A published of -1 means the run had no subscriber, which print tells apart from a subscriber
// that received nothing.
struct Result {
    int64_t simSent = 0, simLost = 0, probeSent = 0, probeAcks = 0, published = -1;
    double simP50 = 0, simP99 = 0, probeP50 = 0, probeP99 = 0, subP50 = 0, subP99 = 0, cpuUs = 0, uiUs = 0, brokerLoad = 0;
    long peak = 0;
};

Result runOnce(bool mqtt, int qos, int subQos, double seconds, int dtus, double rate)
{
    // Declared ahead of the console so that they outlive it: locals go in reverse order, so the
    // console stops while broker and subscriber are still up.
    std::unique_ptr<Broker> broker;
    std::unique_ptr<Subscriber> sub;
    if (mqtt) {
        broker = std::make_unique<Broker>();
        sub = std::make_unique<Subscriber>(broker->port, subQos);
    }
    Center center(mqtt ? broker->port : 0, qos);
    const qint64 pid = center.process.processId();
    Probes probes(center.port);
    // Taken after start-up and the probes' registration, so neither is charged to the frames.
    const double cpu0 = cpuSeconds(long(pid)), ui0 = uiThreadSeconds(pid);
    const long brokerPid = broker ? long(broker->process.processId()) : 0;
    const double broker0 = broker ? cpuSeconds(brokerPid) : 0;
    const int64_t wall0 = nowNs();

    QProcess sim;
    sim.start(bin("dtusim"), {QStringLiteral("--udp"), QStringLiteral("--port"), QString::number(center.port),
                              QStringLiteral("--count"), QString::number(dtus - kProbes), QStringLiteral("--rate"),
                              QString::number(rate), QStringLiteral("--status-interval"), QStringLiteral("0"),
                              QStringLiteral("--sync-start"), QStringLiteral("--duration"), QString::number(seconds),
                              QStringLiteral("--summary"), QStringLiteral("kv"), QStringLiteral("-q")});
    sim.waitForStarted();
    QThread::msleep(500); // the simulated fleet registers
    probes.run(seconds, rate);
    sim.waitForFinished(-1);
    std::map<QByteArray, QByteArray> kv = simSummary(sim.readAllStandardOutput());
    Result r;
    r.simSent = kv["data_sent"].toLongLong();
    // Frames still unanswered when the simulator ended count as lost too.
    r.simLost = kv["lost"].toLongLong() + kv["pending"].toLongLong();
    r.simP50 = kv["latency_p50_us"].toDouble();
    r.simP99 = kv["latency_p99_us"].toDouble();
    r.probeSent = probes.sent;
    r.probeAcks = probes.acks;
    r.probeP50 = percentile(probes.ackUs, 0.50);
    r.probeP99 = percentile(probes.ackUs, 0.99);
    const int64_t frames = r.simSent + r.probeSent;
    // For example, 2 s of CPU over 200000 frames is 10 us a frame; with no frames sent the figure
    // is 0.
    r.cpuUs = frames ? (cpuSeconds(long(pid)) - cpu0) * 1e6 / double(frames) : 0;
    r.uiUs = frames ? (uiThreadSeconds(pid) - ui0) * 1e6 / double(frames) : 0;
    r.peak = peakResidentKib(long(pid));
    // A share of one core over the whole time since wall0: 0.5 s of CPU in 25 s is 0.02, printed
    // as 2 %.
    if (broker)
        r.brokerLoad = (cpuSeconds(brokerPid) - broker0) / (double(nowNs() - wall0) / 1e9);
    if (sub) {
        // Everything sent, within a bounded wait.
        for (int i = 0; i < 200; ++i) {
            {
                // The lock ends with this inner block; held through the sleep, it would keep the
                // callback from counting the very messages awaited.
                std::lock_guard lock(sub->mutex);
                if (sub->received >= frames)
                    break;
            }
            QThread::msleep(25);
        }
        std::lock_guard lock(sub->mutex);
        r.published = sub->received;
        r.subP50 = percentile(sub->latencyUs, 0.50);
        r.subP99 = percentile(sub->latencyUs, 0.99);
    }
    return r;
}

void print(const char *name, const Result &r)
{
    std::printf("  %-9s dtusim: %lld frames, lost %lld, ack p50 %7.1f us p99 %8.1f us | probes: %lld frames, "
                "%lld acked, ack p50 %7.1f us p99 %8.1f us | console CPU/frame %5.2f us (UI thread %5.2f), peak %ld KiB\n",
                name, (long long)r.simSent, (long long)r.simLost, r.simP50, r.simP99, (long long)r.probeSent,
                (long long)r.probeAcks, r.probeP50, r.probeP99, r.cpuUs, r.uiUs, r.peak);
    if (r.published >= 0)
        std::printf("  %-9s subscriber: %lld of %lld frames (lost %lld), send to subscriber p50 %7.1f us p99 %8.1f us; "
                    "broker %.0f %% of a core\n",
                    "", (long long)r.published, (long long)(r.simSent + r.probeSent),
                    (long long)(r.simSent + r.probeSent - r.published), r.subP50, r.subP99, r.brokerLoad * 100);
    std::fflush(stdout);
}

} // namespace

int main(int argc, char **argv)
{
    takePortBase(argc, argv);
    QCoreApplication app(argc, argv);
    const BenchArgs args(argc, argv, "usage: bench_mqtt [seconds (20)] [dtus (500)] [rate per DTU (20)] [--port-base N]");
    args.atMost(3);
    const double seconds = args.number(1, 20.0, 0.1);
    // At least 11, so that dtusim has one DTU left beside the ten probes.
    const int dtus = std::max(kProbes + 1, int(args.number(2, 500, 1)));
    const double rate = args.number(3, 20.0, 0.001);
    std::printf("broker link: dcrelay --headless, %d DTUs over UDP at %.0f frames/s each, %.0f s a run\n", dtus, rate, seconds);
    print("MQTT off", runOnce(false, 1, 1, seconds, dtus, rate));
    // The first number in a label is the console's QoS towards the broker, the second the
    // subscriber's.
    print("QoS 1/1", runOnce(true, 1, 1, seconds, dtus, rate));
    // The broker holds at most 20 QoS 1 messages in flight to one subscriber (its default): this run
    // shows what the console's link adds without that leg.
    print("QoS 1/0", runOnce(true, 1, 0, seconds, dtus, rate));
    print("QoS 0/0", runOnce(true, 0, 0, seconds, dtus, rate));
    return 0;
}
