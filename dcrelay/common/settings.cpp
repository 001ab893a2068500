/*
 * Reads the service's settings as raw text, turns them into numbers on request, and moves them to
 * and from the settings form. readServiceSettings keeps the texts as they stand, so each accessor
 * decides how lenient to be: port() takes whatever number leads the text, while validPort() wants
 * the whole text to be a port. The skip helpers and numberEnd return positions in the text and are
 * the base of both kinds of parsing. Saving checks the port before it writes anything.
 */
#include "settings.h"

#include "platform/autostart.h"
#include "platform/localip.h"
#include "platform/msgbox.h"
#include "platform/profile.h"

#include <QDir>

#include <algorithm>
#include <climits>
#include <cmath>

namespace dcrelay {

namespace {

const char *const kTitle = "提示";
const char *const kNoFolder = "无法获取当前执行目录";

// The settings' numbers are read by hand, not with QRegularExpression: its first match maps about
// 0.5 MiB of the expression library that a console has no other use for.
qsizetype skipSpaces(QStringView t, qsizetype i)
{
    while (i < t.size() && t[i].isSpace())
        ++i;
    return i;
}

qsizetype skipDigits(QStringView t, qsizetype i)
{
    while (i < t.size() && t[i] >= u'0' && t[i] <= u'9')
        ++i;
    return i;
}

// The end of the decimal number at `i` ("12", "12.", "1.5", ".5"), or `i` when none starts there.
qsizetype numberEnd(QStringView t, qsizetype i)
{
    // Digits first, then an optional point with optional digits; a point alone is no number, hence
    // the test below that a digit follows it.
    const qsizetype whole = skipDigits(t, i);
    if (whole > i)
        return whole < t.size() && t[whole] == u'.' ? skipDigits(t, whole + 1) : whole;
    if (i < t.size() && t[i] == u'.' && skipDigits(t, i + 1) > i + 1)
        return skipDigits(t, i + 1);
    return i;
}

// The numeric value of the text's leading number ("5002", " 30", "3.6", "-2"), rounded; 0 for none.
long long leadingNumber(const QString &text)
{
    const qsizetype start = skipSpaces(text, 0);
    qsizetype i = start;
    if (i < text.size() && (text[i] == u'+' || text[i] == u'-'))
        ++i;
    const qsizetype end = numberEnd(text, i);
    if (end == i)
        return 0;
    // Taken from `start`, not `i`, so that the sign is part of the number: "-2" gives -2 and "3.6"
    // rounds to 4. Text after the number is ignored.
    const double value = QStringView(text).mid(start, end - start).toDouble();
    if (!std::isfinite(value))
        return 0;
    // Clamped before rounding, since llround has no defined result for a value outside its range.
    return std::llround(std::clamp(value, double(INT_MIN), double(INT_MAX)));
}

int clampInt(long long value)
{
    return int(std::clamp<long long>(value, INT_MIN, INT_MAX));
}

QString read(const QString &file, const char *key)
{
    return readProfileString(file, QLatin1String(kSettingsSection), QLatin1String(key));
}

} // namespace

int ServiceSettings::port() const
{
    return clampInt(leadingNumber(Service_Port));
}

// Returns 0 for whatever is not a port, which is unambiguous because 0 is itself out of range. "
// +005002 " loses its blanks, sign and zeros and gives 5002; "5002x" and "70000" give 0.
int portNumber(const QString &text)
{
    // Spaces, a "+", leading zeros, at most five digits, spaces.
    qsizetype i = skipSpaces(text, 0);
    if (i < text.size() && text[i] == u'+')
        ++i;
    const qsizetype end = skipDigits(text, i);
    if (end == i || skipSpaces(text, end) != text.size())
        return 0;
    // Stops before the last digit, so that "000" keeps one zero to convert.
    while (i < end - 1 && text[i] == u'0')
        ++i;
    // Counted after the zeros are gone; five digits cannot overflow the int below.
    if (end - i > 5)
        return 0;
    const int value = QStringView(text).mid(i, end - i).toInt();
    return value >= 1 && value <= 65535 ? value : 0;
}

int ServiceSettings::validPort() const
{
    return portNumber(Service_Port);
}

// Anything but "TCP" counts as UDP here, an empty or misspelt type included; knownType() tells
// those two apart.
bool ServiceSettings::useTcp() const
{
    return Service_Type.trimmed().compare(QLatin1String("TCP"), Qt::CaseInsensitive) == 0;
}

bool ServiceSettings::knownType() const
{
    const QString type = Service_Type.trimmed();
    return type.isEmpty() || useTcp() || type.compare(QLatin1String("UDP"), Qt::CaseInsensitive) == 0;
}

namespace {

// A positive number of `text` (empty = 0), or `fallback` with *defaulted set for a negative or
// non-numeric value.
long long intervalValue(const QString &text, long long fallback, bool *defaulted)
{
    // Spaces, a "+", a number, spaces.
    qsizetype i = skipSpaces(text, 0);
    if (i < text.size() && text[i] == u'+')
        ++i;
    const qsizetype end = numberEnd(text, i);
    // Bad means not blank and either no number at the start or text left after it. "-5" is bad
    // because only "+" is skipped, and "5 min" because of its tail; "3.6" passes and becomes 4.
    const bool bad = !text.trimmed().isEmpty() && (end == i || skipSpaces(text, end) != text.size());
    if (defaulted)
        *defaulted = bad;
    return bad ? fallback : leadingNumber(text);
}

} // namespace

// The setting is in minutes, so the fallback of 3 gives 180 seconds. Rounding to whole minutes
// comes first: "1.5" gives 120. The product is formed as a long long and clamped afterwards, so a
// huge value ends at INT_MAX instead of overflowing.
int ServiceSettings::loginTimeoutSeconds(bool *defaulted) const
{
    return clampInt(intervalValue(Login_Time_Interval, 3, defaulted) * 60);
}

int ServiceSettings::refreshSeconds(bool *defaulted) const
{
    return clampInt(intervalValue(Refresh_Time_Interval, 30, defaulted));
}

int ServiceSettings::maxDtuPerAddress(bool *defaulted) const
{
    return clampInt(intervalValue(Max_DTU_Per_Address, 0, defaulted));
}

int infoMaxLines(const QString &folder)
{
    bool ok = false;
    const int value = readProfileString(settingsPath(folder), QStringLiteral("Console"), QStringLiteral("Info_Max_Lines"))
                          .toInt(&ok);
    // 0 is a valid setting and is passed on; a negative or non-numeric value gives the default.
    return ok && value >= 0 ? value : kInfoMaxLinesDefault;
}

QString settingsPath(const QString &folder)
{
    return QDir(folder).filePath(QLatin1String(kSettingsFile));
}

QString settingsProblem(const QString &folder)
{
    const QString file = settingsPath(folder);
    QByteArray bytes;
    QString why;
    // An empty text means that the file could be read.
    return readProfileFile(file, &bytes, &why) ? QString() : file + QStringLiteral(": ") + why;
}

ServiceSettings readServiceSettings(const QString &folder)
{
    const QString file = settingsPath(folder);
    ServiceSettings s;
    s.Service_IP = read(file, "Service_IP");
    s.Service_Port = read(file, "Service_Port");
    s.Service_Type = read(file, "Service_Type");
    s.Login_Time_Interval = read(file, "Login_Time_Interval");
    s.Refresh_Time_Interval = read(file, "Refresh_Time_Interval");
    s.Max_DTU_Per_Address = read(file, "Max_DTU_Per_Address");
    return s;
}

QStringList loginChoices()
{
    return {"0", "1", "2", "3", "4", "5", "10", "20", "30"};
}

QStringList refreshChoices()
{
    return {"0", "10", "20", "30", "60", "120", "180", "300", "600"};
}

SettingsForm loadSettingsForm(const QString &folder)
{
    SettingsForm form;
    // Index 3 is "3" in the login list and "30" in the refresh list, the same values the accessors
    // fall back to. Reordering either list changes these defaults.
    form.loginTI = loginChoices().at(3);
    form.refreshTI = refreshChoices().at(3);
    if (folder.isEmpty()) {
        showMessage(QString::fromUtf8(kNoFolder), QString::fromUtf8(kTitle));
        return form;
    }

    const ServiceSettings s = readServiceSettings(folder);
    if (!s.configured()) {
        form.ip = GetLocalIP();
        form.port = QStringLiteral("5002");
    } else {
        form.port = s.Service_Port;
        form.ip = s.Service_IP;
        form.tcp = s.useTcp();
        if (!s.Login_Time_Interval.isEmpty())
            form.loginTI = s.Login_Time_Interval;
        if (!s.Refresh_Time_Interval.isEmpty())
            form.refreshTI = s.Refresh_Time_Interval;
    }
    // The form shows autostart as the system has it, not as a settings key.
    form.autoStart = !GetRegString().trimmed().isEmpty();
    return form;
}

bool saveSettingsForm(const QString &folder, const SettingsForm &form)
{
    if (folder.isEmpty()) {
        showMessage(QString::fromUtf8(kNoFolder), QString::fromUtf8(kTitle));
        return false;
    }
    // Checked before the first write, so a refused port leaves the file untouched. The text is
    // then stored as typed, which validPort() accepts because it uses the same parser.
    if (portNumber(form.port) == 0) {
        showMessage(QStringLiteral("端口号必须是1到65535之间的整数"), QString::fromUtf8(kTitle));
        return false;
    }
    const QString file = settingsPath(folder);
    const std::pair<const char *, QString> values[] = {
        {"Service_IP", form.ip.trimmed()},
        {"Service_Port", form.port},
        {"Service_Type", form.tcp ? QStringLiteral("TCP") : QStringLiteral("UDP")},
        {"Login_Time_Interval", form.loginTI},
        {"Refresh_Time_Interval", form.refreshTI},
    };
    // The keys are written one by one in this order, and the first failure ends the save.
    for (const auto &[key, value] : values) {
        if (!writeProfileString(file, QLatin1String(kSettingsSection), QLatin1String(key), value)) {
            showMessage(QStringLiteral("写INI文件错误"), QString::fromUtf8(kTitle));
            return false;
        }
    }
    // Reached only when every key was written; a failed save does not change autostart.
    SetAutoStart(form.autoStart);
    return true;
}

} // namespace dcrelay
