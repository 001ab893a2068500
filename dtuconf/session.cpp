#include "session.h"

#include "frames.h"

#include <cstring>

namespace dtuconf {

DtuSession::DtuSession(QObject *parent) : QObject(parent)
{
    RcvTime.setObjectName(QStringLiteral("RcvTime"));
    RcvTime.setInterval(kReplyWindowMs);
    RcvTime.setSingleShot(true);
    probeTimer_.setInterval(kProbePeriodMs);
    connect(&port_, &SerialPort::received, this, &DtuSession::RcvData_Sub);
    connect(&port_, &SerialPort::lost, this, [this](const QString &why) {
        probeTimer_.stop();
        RcvTime.stop();
        reply_length = 0;
        continues_ = false;
        emit linkLost(why);
    });
    connect(&RcvTime, &QTimer::timeout, this, &DtuSession::replyWindowEnd);
    connect(&probeTimer_, &QTimer::timeout, this, &DtuSession::probeTick);
}

QString DtuSession::settings_for_baud(const QString &entry)
{
    QString baud = entry;
    baud.remove(QLatin1String("bps"));
    return baud + QLatin1String(",n,8,1");
}

SerialPort::OpenResult DtuSession::openLink(const QString &portName, const QString &baudEntry)
{
    closeLink();
    port_.setPort(portName);
    port_.setSettings(settings_for_baud(baudEntry));
    return port_.open();
}

void DtuSession::closeLink()
{
    if (port_.isOpen())
        port_.close();
}

bool DtuSession::send(const QByteArray &bytes) { return port_.write(bytes); }

void DtuSession::startProbing()
{
    probe_count = 0;
    probeTimer_.start();
}

void DtuSession::stopProbing() { probeTimer_.stop(); }

void DtuSession::probeTick()
{
    send(probe_frame());
    parameter_mode = true;
    ++probe_count;
    if (probe_count >= kMaxProbes) {
        probeTimer_.stop();
        emit probesExhausted();
    }
}

void DtuSession::RcvData_Sub()
{
    bool got = false;
    while (port_.bytesWaiting() > 0) {
        const int b = port_.readByte();
        if (b < 0)
            break;
        got = true;
        if (reply_length == kReplyBufferSize && !parameter_mode) {
            // The terminal shows every byte: a full buffer goes out and the burst carries on.
            emit terminalData(QByteArray(reinterpret_cast<const char *>(reply_buffer), reply_length), continues_);
            continues_ = true;
            reply_length = 0;
        }
        // A parameter reply longer than the buffer keeps its first kReplyBufferSize bytes.
        if (reply_length < kReplyBufferSize)
            reply_buffer[reply_length++] = uint8_t(b);
    }
    if (got)
        RcvTime.start();
}

void DtuSession::replyWindowEnd()
{
    RcvTime.stop();
    // Take the reply out before handling it: a message box below runs a nested event loop in which
    // the next reply may already be arriving.
    const QByteArray reply(reinterpret_cast<const char *>(reply_buffer), kReplyBufferSize);
    const int length = reply_length;
    // The whole buffer is cleared, so a short reply is never walked into the tail of an older one.
    std::memset(reply_buffer, 0, sizeof reply_buffer);
    reply_length = 0;

    const bool continues = continues_;
    continues_ = false;
    if (!parameter_mode) {
        emit terminalData(reply.left(length), continues);
        return;
    }
    switch (classify_reply(reinterpret_cast<const uint8_t *>(reply.constData()))) {
    case ReplyKind::Connect:
        probeTimer_.stop();
        emit connectReply();
        break;
    case ReplyKind::SetAccepted: emit setAccepted(); break;
    case ReplyKind::Query: emit queryReply(reply); break;
    case ReplyKind::ResetDone: emit resetDone(); break;
    case ReplyKind::None: break;
    }
}

} // namespace dtuconf
