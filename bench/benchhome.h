// A console home for one benchmark run: data/ and a SysConf.ini serving `port`, in which only the
// load drops a DTU (Refresh 0), followed by the run's own sections.
#pragma once

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QString>
#include <cstdint>

inline void writeBenchHome(const QString &home, uint16_t port, const QByteArray &type = "UDP", const QByteArray &more = {})
{
    QDir(home).mkpath(QStringLiteral("data"));
    QFile ini(QDir(home).filePath(QStringLiteral("SysConf.ini")));
    if (ini.open(QIODevice::WriteOnly))
        ini.write("[Service_Param]\nService_Port=" + QByteArray::number(port) + "\nService_Type=" + type +
                  "\nLogin_Time_Interval=3\nRefresh_Time_Interval=0\n" + more);
}
