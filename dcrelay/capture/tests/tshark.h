// Runs Wireshark's own readers on a capture file: tshark with the DTU dissector loaded, capinfos.
#pragma once

#include <QProcess>
#include <QString>
#include <QStringList>

#ifndef DTU_LUA
#error "DTU_LUA names the dissector"
#endif

struct ToolRun {
    int exitCode = -1;
    QString out, err;
};

inline ToolRun runTool(const QString &program, const QStringList &args)
{
    QProcess p;
    p.start(program, args);
    ToolRun r;
    if (!p.waitForFinished(120000)) {
        p.kill();
        p.waitForFinished();
        r.err = program + QStringLiteral(" did not finish");
        return r;
    }
    r.exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    r.out = QString::fromUtf8(p.readAllStandardOutput());
    // tshark run as root says so on stderr; that is no error of the file.
    for (const QString &line : QString::fromUtf8(p.readAllStandardError()).split(u'\n'))
        if (!line.isEmpty() && !line.startsWith(QStringLiteral("Running as user")))
            r.err += line + u'\n';
    return r;
}

// One line per packet, the fields separated by '|'; `filter` a display filter (may be empty).
inline QStringList tsharkFields(const QString &file, const QStringList &fields, const QString &filter = {},
                                QString *err = nullptr)
{
    QStringList args{QStringLiteral("-n"), QStringLiteral("-X"), QStringLiteral("lua_script:" DTU_LUA),
                     QStringLiteral("-r"), file, QStringLiteral("-T"), QStringLiteral("fields"),
                     QStringLiteral("-E"), QStringLiteral("separator=|"), QStringLiteral("-E"), QStringLiteral("occurrence=a"),
                     QStringLiteral("-E"), QStringLiteral("aggregator=,")};
    if (!filter.isEmpty())
        args << QStringLiteral("-Y") << filter;
    for (const QString &f : fields)
        args << QStringLiteral("-e") << f;
    const ToolRun r = runTool(QStringLiteral("tshark"), args);
    if (err)
        *err = r.err + (r.exitCode != 0 ? QStringLiteral("exit %1").arg(r.exitCode) : QString());
    QStringList lines = r.out.split(u'\n');
    while (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    return lines;
}
