// What the bridge tests share: a UDP port for the service and a console home's SysConf.ini.
#pragma once

#include "freeport.h"

#include <QFile>
#include <QString>
#include <QStringList>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace bridgetest {

// A UDP port the kernel has just handed out, for the service to bind.
inline int freeUdpPort() { return freeLoopbackPort(); }

// SysConf.ini in `home`: the service on UDP `port`, no refresh poll.
inline bool writeServiceSettings(const QString &home, int port)
{
    QFile ini(home + "/SysConf.ini");
    if (!ini.open(QIODevice::WriteOnly))
        return false;
    const QByteArray text = QStringLiteral("[Service_Param]\r\nService_Port=%1\r\nService_Type=UDP\r\n"
                                           "Login_Time_Interval=5\r\nRefresh_Time_Interval=0\r\n")
                                .arg(port)
                                .toLatin1();
    return ini.write(text) == text.size();
}

// A serial client in Python without the power to override TIOCEXCL (which root has): the
// program and arguments to start, for a script and its arguments.
inline QStringList pythonClient(const QString &script, const QStringList &args)
{
    QStringList command{"/usr/bin/python3", "-c", script};
    if (geteuid() == 0)
        command = QStringList{"/usr/bin/setpriv", "--bounding-set=-sys_admin"} + command;
    return command + args;
}

} // namespace bridgetest
