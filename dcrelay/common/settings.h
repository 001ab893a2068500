// The service settings in SysConf.ini: what the service start reads and what the settings dialog
// shows and writes. Qt Core only; the dialog (fsetting.h) is a thin view over this.
#pragma once

#include <QString>
#include <QStringList>

namespace dcrelay {

constexpr const char *kSettingsFile = "SysConf.ini";
constexpr const char *kSettingsSection = "Service_Param";

// The values as text, exactly as stored (a missing key reads as empty, at most 63 characters).
struct ServiceSettings {
    QString Service_IP;            // dotted IPv4; empty = the local address
    QString Service_Port;          // decimal; empty = not configured
    QString Service_Type;          // "TCP" or "UDP" in any case; empty = UDP
    QString Login_Time_Interval;   // minutes
    QString Refresh_Time_Interval; // seconds; 0 = no periodic refresh
    QString Max_DTU_Per_Address;   // identifiers on line from one source address at most; 0 = no limit

    // The file counts as configured when Service_Port is not empty.
    bool configured() const { return !Service_Port.isEmpty(); }
    // "TCP" in any case, blanks around it allowed.
    bool useTcp() const;
    // Service_Type is empty, "UDP" or "TCP" (any case, blanks around it allowed): anything else is
    // no transport, and the service start refuses it.
    bool knownType() const;
    // The port as the numeric value of its text, rounded (0 when it holds no number).
    int port() const;
    // The port when Service_Port is a whole number 1..65535 (blanks around it allowed), else 0.
    int validPort() const;
    // Login_Time_Interval x 60 seconds (0 when missing or empty). A negative or non-numeric value
    // is taken as the dialog's default, 3 minutes, and sets *defaulted.
    int loginTimeoutSeconds(bool *defaulted = nullptr) const;
    // Refresh_Time_Interval in seconds (0 when missing or empty). A negative or non-numeric value
    // is taken as the dialog's default, 30 seconds, and sets *defaulted.
    int refreshSeconds(bool *defaulted = nullptr) const;
    // Max_DTU_Per_Address (0 when missing or empty). A negative or non-numeric value is taken as 0,
    // no limit, and sets *defaulted.
    int maxDtuPerAddress(bool *defaulted = nullptr) const;
};

// The information box keeps at most this many lines (older ones go first): SysConf.ini, section
// "Console", key Info_Max_Lines; 0 means no limit. An event line costs the box about 90 bytes, so
// the default stays near 10 MiB; without a limit 10,000 lines a second would fill 5 GiB in 90 minutes.
constexpr int kInfoMaxLinesDefault = 100000;
int infoMaxLines(const QString &folder);

// The port when `text` is a whole number 1..65535 (blanks around it allowed), else 0.
int portNumber(const QString &text);

// Full path of SysConf.ini in `folder` (the console's home folder).
QString settingsPath(const QString &folder);

// Why `folder`/SysConf.ini cannot be read as settings, with its path ("/x/SysConf.ini: not a
// regular file (a FIFO)"); empty when it can, or when it is absent.
QString settingsProblem(const QString &folder);

// Reads the values from `folder`/SysConf.ini. An absent file reads as all empty.
ServiceSettings readServiceSettings(const QString &folder);

// What the settings dialog shows and writes back.
struct SettingsForm {
    QString ip;        // cboIP
    QString port;      // txtPort
    bool tcp = false;  // optTCP selected (else optUDP)
    QString loginTI;   // cboLoginTI
    QString refreshTI; // cboRefreshTI
    bool autoStart = false; // Check1
};

// The drop-down choices; the dialog selects the fourth entry ("3", "30") by default.
QStringList loginChoices();
QStringList refreshChoices();

// The dialog's state at load: the defaults (GetLocalIP, "5002", UDP, "3", "30") when the file is not
// configured, else the file's values; autoStart from the "MySoftware" autostart entry.
SettingsForm loadSettingsForm(const QString &folder);

// OK: refuses a port that is not a whole number 1..65535 with "端口号必须是1到65535之间的整数",
// writing nothing. Otherwise writes Service_IP (trimmed), Service_Port, Service_Type, Login_Time_Interval and
// Refresh_Time_Interval in this order. At the first write that fails shows "写INI文件错误" and
// returns false without writing the rest or touching autostart; otherwise sets the autostart entry
// to form.autoStart and returns true.
bool saveSettingsForm(const QString &folder, const SettingsForm &form);

} // namespace dcrelay
