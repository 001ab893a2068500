/*
 * Turns the two settings into a group number and permission bits, judging each on its own so that
 * a bad one leaves the other in force, and gathers what is wrong into one message.
 */
#include "bridge/portaccess.h"

#include "platform/profile.h"

#include <QStringList>

#include <grp.h>
#include <vector>

namespace dcrelay {

namespace {

// The group's number, or -1 when `text` is neither a group name nor a number.
int groupId(const QString &text)
{
    // Text that parses as a number is taken as the group id without asking the group database.
    bool number = false;
    const int gid = text.toInt(&number);
    if (number)
        return gid >= 0 ? gid : -1;
    const QByteArray name = text.toLocal8Bit();
    group entry{}, *found = nullptr;
    std::vector<char> buf(16384);
    // getgrnam_r also returns 0 for an unknown name and only leaves found null, so both are
    // tested.
    if (getgrnam_r(name.constData(), &entry, buf.data(), buf.size(), &found) != 0 || !found)
        return -1;
    return int(found->gr_gid);
}

} // namespace

PortAccess readPortAccess(const QString &settingsFile, QString *error)
{
    PortAccess access;
    QStringList problems;
    const QString section = QString::fromLatin1(kPortAccessSection);
    const QString group = readProfileString(settingsFile, section, QStringLiteral("Group"));
    if (!group.isEmpty()) {
        access.gid = groupId(group);
        if (access.gid < 0)
            problems << QStringLiteral("Group=%1 is no group on this system").arg(group);
    }
    const QString mode = readProfileString(settingsFile, section, QStringLiteral("Mode"));
    if (!mode.isEmpty()) {
        bool ok = false;
        // The text is read in base 8: "0660" and "660" both give 432, while "0680" fails on the 8.
        const int bits = mode.toInt(&ok, 8);
        if (ok && bits >= 0 && bits <= 0777)
            access.mode = bits;
        else
            problems << QStringLiteral("Mode=%1 is no octal mode from 0 to 0777").arg(mode);
    }
    if (!problems.isEmpty())
        *error = QStringLiteral("%1 [%2]: %3; the ports keep the system's group and mode for it")
                     .arg(settingsFile, section, problems.join(QStringLiteral(", ")));
    return access;
}

} // namespace dcrelay
