// The daily log: one file per local day, <home>/data/yyyy-MM-ddMsg.txt, one event line per CR LF.
#pragma once

#include "console/timetext.h"

#include <QByteArray>
#include <QString>

namespace dcrelay {

class EventLog {
public:
    EventLog(const QString &home, UtcClock clock) : home_(home), clock_(std::move(clock)) {}

    // Appends one line to the file of the day the clock says now. The file is opened and closed for
    // every line so that it can be read or moved between lines; a line that cannot be written (no
    // data folder, a full disk) is dropped without a word. The folder is never created here.
    void Write_MsgLog(const QString &text) const;
    // The file a line written now goes to.
    QString pathNow() const;

private:
    QString home_;
    UtcClock clock_;
    // The path of the last second a line was written in: the local date is worked out once a second.
    mutable int64_t pathSecond_ = -1;
    mutable QByteArray path_;
};

} // namespace dcrelay
