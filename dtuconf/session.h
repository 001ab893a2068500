// The link to the DTU: the port, the connect probe, the reply window that gathers incoming bytes into
// one reply, and the routing of each finished reply to the parameter handling or to the terminal.
#pragma once

#include "platform/serialport.h"
#include "replywalk.h"

#include <QByteArray>
#include <QObject>
#include <QTimer>

namespace dtuconf {

class DtuSession : public QObject {
    Q_OBJECT
public:
    static constexpr int kReplyWindowMs = 400;  // a reply ends when the line is quiet this long
    static constexpr int kProbePeriodMs = 1000;
    static constexpr int kMaxProbes = 16;

    explicit DtuSession(QObject *parent = nullptr);

    SerialPort &port() { return port_; }

    // Line settings for a baud entry of the port dialog: "9600bps" gives "9600,n,8,1".
    static QString settings_for_baud(const QString &entry);

    // Closes the port if open, then opens `portName` at the baud entry's settings.
    SerialPort::OpenResult openLink(const QString &portName, const QString &baudEntry);
    void closeLink();
    bool isOpen() const { return port_.isOpen(); }

    // Hands one frame or terminal text to the port in one write.
    bool send(const QByteArray &bytes);

    // True: a finished reply is a parameter reply; false: it is terminal data.
    bool parameterMode() const { return parameter_mode; }
    void setParameterMode(bool on) { parameter_mode = on; }
    // The main window's tab changed: the two parameter tabs (0 and 1) take parameter replies.
    void tabChanged(int tab) { parameter_mode = tab == 0 || tab == 1; }

    int startTab() const { return start_tab; }
    void setStartTab(int tab) { start_tab = int16_t(tab); }

    // Sends the connect probe every period, up to kMaxProbes times, then emits probesExhausted().
    void startProbing();
    void stopProbing();
    bool isProbing() const { return probeTimer_.isActive(); }
    int probeCount() const { return probe_count; }
    void setProbePeriod(int ms) { probeTimer_.setInterval(ms); }

    int replyLength() const { return reply_length; }

signals:
    void connectReply();
    void setAccepted();
    void resetDone();
    // The whole reply buffer (kReplyBufferSize bytes) holding a query reply from index 0.
    void queryReply(const QByteArray &buffer);
    // Received bytes for the terminal. `continues`: the bytes carry on the previous piece (a burst that
    // filled the reply buffer before the line went quiet) rather than starting a new reply.
    void terminalData(const QByteArray &bytes, bool continues);
    // The port went away under the link and is closed (see SerialPort::lost).
    void linkLost(const QString &why);
    void probesExhausted();

private:
    void RcvData_Sub();
    void replyWindowEnd();
    void probeTick();

    SerialPort port_;
    QTimer RcvTime;
    QTimer probeTimer_;
    uint8_t reply_buffer[kReplyBufferSize] = {};
    int16_t reply_length = 0;
    bool parameter_mode = false;
    int16_t start_tab = 0;
    int16_t probe_count = 0;
    bool continues_ = false; // the next terminal piece carries on a burst already handed out
};

} // namespace dtuconf
