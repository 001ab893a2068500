// The capture's settings: the [Capture] section of SysConf.ini, and the filter that picks what a
// capture records (also given at run time by the status page's API).
#pragma once

#include <QByteArray>
#include <QSet>
#include <QString>
#include <QStringList>

namespace dcrelay {

constexpr const char *kCaptureSection = "Capture";

// Which DTUs' frames and which virtual ports' bytes are recorded.
struct CaptureFilter {
    bool allDtus = true;
    QSet<QByteArray> dtus;  // identifiers, as the frames carry them (up to 11 bytes)
    bool allPorts = true;
    QSet<int> ports;        // port numbers: 5 for COM5

    bool wantsDtu(QByteArrayView id) const { return allDtus || dtus.contains(id.toByteArray()); }
    bool wantsPort(int number) const { return allPorts || ports.contains(number); }
    // "all", "none" or the names, comma-separated, as the settings and the API take them.
    QString dtusText() const;
    QString portsText() const;
};

// Reads one side of a filter from "all" (or empty), "none" or a comma-separated list. False with a
// text naming the bad entry when an identifier is not 1..11 printable characters or a port is no
// COM1..COM255.
bool parseDtuList(const QString &text, CaptureFilter *filter, QString *error);
bool parsePortList(const QString &text, CaptureFilter *filter, QString *error);

struct CaptureSettings {
    bool enabled = false;                      // Enabled=1: capture from start-up
    QString folder;                            // Folder (default "capture"), relative to the home
    qint64 fileSize = 16LL << 20;              // File_Size: a file ends past this many bytes
    int files = 8;                             // Files: files kept, the oldest removed first
    qint64 buffer = 8LL << 20;                 // Buffer: bytes waiting for the disk before drops
    CaptureFilter filter;                      // DTUs, Ports

    static constexpr qint64 kMinFile = 64 << 10, kMaxFile = 2LL << 30;
    static constexpr int kMaxFiles = 10000;
    static constexpr qint64 kMinBuffer = 64 << 10, kMaxBuffer = 1LL << 30;
};

// Reads [Capture] of <home>/SysConf.ini; a missing file or section is the defaults (off). The
// folder comes back absolute. False, with a text naming the key and the value, for a value out of
// range; `settings` then holds the defaults.
bool readCaptureSettings(const QString &home, CaptureSettings *settings, QString *error);

// "16M", "64k", "1G" or plain bytes; -1 when the text is none of these.
qint64 parseByteSize(const QString &text);

} // namespace dcrelay
