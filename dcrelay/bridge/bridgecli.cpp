/*
 * Runs the "ports" and "modules" commands, which list and edit the bridge tables of one home
 * without the window. runBridgeCommand parses the arguments, resolves the home, loads both tables
 * and answers a list at once, so listing works beside a running console. Changes go on only after
 * two tests, the home's lock and then the port locks, find no console there. The edits go through
 * the shared functions of bridgeedit.h, and finish turns their EditResult into printed text and an
 * exit code.
 */
#include "bridge/bridgecli.h"

#include "bridge/bridgeedit.h"
#include "bridge/homelock.h"
#include "common/home.h"
#include "common/printable.h"
#include "platform/msgbox.h"
#include "platform/vport.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QTextStream>
#include <cstdio>
#include <cstring>

namespace dcrelay {

namespace {

// Protocols by the short names a command line takes, besides the dialog texts and the codes.
const struct {
    const char *name;
    int code;
} kProtocolNames[] = {{"qm4200", qm4200},          {"modbus", siemens_modbus},   {"ppi", siemens_ppi},
                      {"custom1", custom1},        {"custom2", custom2},         {"binding", terminal_binding},
                      {"broadcast", address_broadcast}};

// Gives addPort the protocol as the dialog's text. Short names are tried first, then a decimal
// code, and anything else passes through unchanged, so the dialog's own text works too. For
// example "MODBUS" matches "modbus" and becomes ProtocolName(siemens_modbus).
QString protocolText(const QString &given)
{
    for (const auto &p : kProtocolNames)
        if (given.compare(QLatin1String(p.name), Qt::CaseInsensitive) == 0)
            return ProtocolName(p.code);
    bool number = false;
    // toInt reports through number whether the whole text was a decimal integer. A code that
    // ProtocolName does not know can give an empty text here, which is then what addPort receives.
    const int code = given.toInt(&number);
    return number ? ProtocolName(code) : given;
}

// The defaults named here are the ones runBridgeCommand gives to the parser, and the exit codes
// are the kCli values it returns. Change them together.
const char kHelp[] =
    "Usage: dcrelay ports list\n"
    "       dcrelay ports add COMn [--protocol P] [--type T] [--start N] [--length N] [--group N]\n"
    "       dcrelay ports delete COMn [--with-modules]\n"
    "       dcrelay modules list [COMn]\n"
    "       dcrelay modules add COMn DTU-ID [PHONE]\n"
    "       dcrelay modules delete DTU-ID\n"
    "Changes the virtual ports and the DTUs mapped to them (virtual_para.dat, virtual_module.dat) of a\n"
    "console that is not running, with the rules and messages of the window's dialogs. A port added or\n"
    "deleted takes effect when the console next starts.\n"
    "\n"
    "  --home DIR      folder of SysConf.ini and the table files (default: as the console finds it,\n"
    "                  $DCRELAY_HOME, else the program's folder when it holds SysConf.ini, else\n"
    "                  $XDG_DATA_HOME/dcrelay, that is ~/.local/share/dcrelay)\n"
    "  --ports DIR     folder of the COMn links, to find a running console (default: <home>/ports)\n"
    "  --protocol P    qm4200, modbus, ppi, custom1, custom2, binding, broadcast, or the code\n"
    "                  (default: qm4200)\n"
    "  --type T        address type of custom1 and custom2: ASC, HEX or BCD (default: ASC)\n"
    "  --start N       address start position of custom1 and custom2 (default: 1)\n"
    "  --length N      address length of custom1 and custom2 (default: 1)\n"
    "  --group N       device addresses per DTU (default: 1)\n"
    "  --with-modules  ports delete: unmap the port's DTUs too (without it they stay, and a new port\n"
    "                  of that name serves them again)\n"
    "  -h, --help      show this text\n"
    "\n"
    "A DTU-ID is 11 digits, a PHONE at most 11 digits.\n"
    "\n"
    "Exit codes:\n"
    "  0  done\n"
    "  1  refused (the dialog's message on stderr)\n"
    "  2  wrong usage\n"
    "  3  a console runs on that home\n";

// Results go to stdout and messages to stderr, so a script can read a listing without filtering.
// Both are written as UTF-8 whatever the locale, since the dialog texts are Chinese.
void out(const QString &line) { std::fprintf(stdout, "%s\n", line.toUtf8().constData()); }
void err(const QString &line) { std::fprintf(stderr, "%s\n", line.toUtf8().constData()); }

// Every change command ends here. A result with an empty text prints nothing, and then the exit
// code alone tells how it went.
int finish(const EditResult &r)
{
    if (r.ok) {
        // The dialogs' success texts announce that the console closes: here none runs.
        if (!r.text.isEmpty())
            out(QString(r.text).remove(QStringLiteral("，程序即将关闭")));
        return kCliDone;
    }
    if (!r.text.isEmpty())
        err(r.title + QStringLiteral(": ") + r.text);
    return kCliRefused;
}

// The home as the console finds it (common/home.h).
QString homeFolder(const QCommandLineParser &parser)
{
    const QString option = parser.isSet(QStringLiteral("home")) ? parser.value(QStringLiteral("home")) : QString();
    return resolveHome(option, QCoreApplication::applicationDirPath()).path;
}

// A console on this home holds the lock of one of its table's ports in the ports folder.
QString runningPort(const BridgeTables &tables, const QString &portsDir)
{
    // Only ports named in the loaded table are tried, and the first one held is returned for the
    // message. A leftover .lock file is not enough: the file must exist and nameInUse must confirm
    // it. An empty result means no port is held.
    for (const QString &name : usedPortNames(tables)) {
        const QString lock = portsDir + QLatin1Char('/') + name + QStringLiteral(".lock");
        if (QFileInfo::exists(lock) && VirtualPort::nameInUse(portsDir, name))
            return name;
    }
    return QString();
}

// Prints one tab-separated line for each used entry: name, protocol, address type, start, length,
// group size. An entry with port_number 0 is a free slot.
void listPorts(const BridgeTables &tables)
{
    // Indexed by address_type, in the same order as kCodings in address.cpp. The test for less
    // than 3 below keeps a stray value from the file from reading past the array, and shows "?"
    // instead.
    static const char *kTypes[] = {"ASC", "HEX", "BCD"};
    for (const port_entry &p : tables.port_table) {
        if (p.port_number == 0)
            continue;
        // A code without a name is shown as its number, which --protocol also accepts as input.
        const QString protocol = ProtocolName(p.protocol).isEmpty() ? QString::number(p.protocol) : ProtocolName(p.protocol);
        out(QStringLiteral("%1\t%2\t%3\t%4\t%5\t%6")
                .arg(portName(p), protocol, p.address_type < 3 ? QLatin1String(kTypes[p.address_type]) : QLatin1String("?"))
                .arg(p.address_start)
                .arg(p.address_length)
                .arg(p.group_size));
    }
}

// In table order; a module whose port entry is gone is listed too (it comes back with the port).
void listModules(const BridgeTables &tables, const QString &port)
{
    // 0 means no filter, because no used module entry has port number 0. With "COM5" only is 5,
    // and just the entries of port 5 pass the test below.
    const int only = port.isEmpty() ? 0 : portNumberOf(port);
    for (const module_entry &m : tables.module_table) {
        if (m.port_number == 0 || (only != 0 && m.port_number != only))
            continue;
        // The number is filled in first and the two texts together in one arg call. With separate
        // calls, a "%3" inside an identifier would be taken for a place marker.
        out(QStringLiteral("COM%1\t%2\t%3")
                .arg(m.port_number)
                .arg(printableText(m.dtu_id, sizeof m.dtu_id), printableText(m.phone_number, sizeof m.phone_number)));
    }
}

} // namespace

// Looks at the raw argv, so it can be asked before a QCoreApplication exists. Only the first
// argument counts: "dcrelay --home DIR ports list" is not recognised as a bridge command.
bool isBridgeCommand(int argc, char **argv)
{
    return argc > 1 && (std::strcmp(argv[1], "ports") == 0 || std::strcmp(argv[1], "modules") == 0);
}

// Needs a QCoreApplication, since both the arguments and the program's folder are read from it.
// The return value is the process exit code.
int runBridgeCommand()
{
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Virtual ports and their DTUs of a stopped console"));
    parser.addOptions({
        {QStringLiteral("home"), QStringLiteral("Folder of SysConf.ini and the table files."), QStringLiteral("DIR")},
        {QStringLiteral("ports"), QStringLiteral("Folder of the COMn links (default <home>/ports)."), QStringLiteral("DIR")},
        {QStringLiteral("protocol"), QStringLiteral("qm4200, modbus, ppi, custom1, custom2, binding or broadcast."),
         QStringLiteral("P"), QStringLiteral("qm4200")},
        {QStringLiteral("type"), QStringLiteral("Address type of a custom protocol: ASC, HEX or BCD."), QStringLiteral("T"),
         QStringLiteral("ASC")},
        {QStringLiteral("start"), QStringLiteral("Address start position (custom protocols)."), QStringLiteral("N"),
         QStringLiteral("1")},
        {QStringLiteral("length"), QStringLiteral("Address length (custom protocols)."), QStringLiteral("N"),
         QStringLiteral("1")},
        {QStringLiteral("group"), QStringLiteral("Device addresses per DTU."), QStringLiteral("N"), QStringLiteral("1")},
        {QStringLiteral("with-modules"), QStringLiteral("ports delete: unmap the port's DTUs too.")},
    });
    // Our own text, with the defaults, in place of Qt's (which names --help-all and no defaults).
    parser.addOption({{QStringLiteral("h"), QStringLiteral("help")}, QString()});
    // parse rather than process, because process would end the program itself on an error, with an
    // exit status that here means a refusal and not wrong usage.
    if (!parser.parse(QCoreApplication::arguments())) {
        err(parser.errorText());
        return kCliUsage;
    }
    if (parser.isSet(QStringLiteral("help"))) {
        std::fputs(kHelp, stdout);
        return kCliDone;
    }
    const QStringList args = parser.positionalArguments();
    // value gives an empty string for a missing argument, so "dcrelay ports" alone needs no size
    // test here and ends in the usage message below.
    const QString what = args.value(0), verb = args.value(1);
    const QString home = homeFolder(parser);
    // A relative --ports is taken from the current directory and made absolute.
    const QString portsDir = parser.isSet(QStringLiteral("ports")) ? QDir(parser.value(QStringLiteral("ports"))).absolutePath()
                                                                   : home + QStringLiteral("/ports");
    if (!QFileInfo(home).isDir()) {
        err(QStringLiteral("%1: no such folder").arg(home));
        return kCliUsage;
    }
    BridgeTables tables;
    // Stops on a load problem before any edit, so that tables which were not read properly are
    // never saved over the files.
    if (const QString problem = loadTables(tables, home); !problem.isEmpty()) {
        err(problem);
        return kCliRefused;
    }

    auto usage = [&](const char *form) {
        err(QStringLiteral("usage: dcrelay %1").arg(QString::fromUtf8(form)));
        return kCliUsage;
    };
    // Handled before the lock tests because it changes nothing. A list with too many arguments
    // gets its own usage line.
    if (verb == QLatin1String("list")) {
        if (what == QLatin1String("ports") && args.size() == 2)
            listPorts(tables);
        else if (what == QLatin1String("modules") && args.size() <= 3)
            listModules(tables, args.value(2));
        else
            return usage("ports list | modules list [COMn]");
        return kCliDone;
    }
    // Changes race a running console, which rewrites these files itself.
    if (homeLockHeld(home)) {
        err(QStringLiteral("a console runs on %1: change its ports and modules in its window, or stop it first")
                .arg(home));
        return kCliConsoleRuns;
    }
    // A console older than the home's lock still holds its ports.
    const QString held = runningPort(tables, portsDir);
    if (!held.isEmpty()) {
        err(QStringLiteral("a console runs on %1 (it holds %2 in %3): change its ports and modules in its window, "
                           "or stop it first")
                .arg(home, held, portsDir));
        return kCliConsoleRuns;
    }
    // The sizes count the two command words: "ports add COM5" gives 3 arguments, with the name in
    // args[2].
    if (what == QLatin1String("ports") && verb == QLatin1String("add") && args.size() == 3) {
        // The dialog offers only names nobody else serves.
        const QString name = args[2].toUpper();
        // The name was put in upper case first, so "com5" is compared as "COM5". A name already
        // present is refused with the text that asks for a port number to be chosen.
        if (ListSystemPorts(portsDir).contains(name))
            return finish(EditResult{false, QStringLiteral("请选择虚拟串口编号")});
        // The numbers stay text, as typed, and any error in them comes back in the EditResult.
        return finish(addPort(tables, home,
                              NewPort{name, protocolText(parser.value(QStringLiteral("protocol"))),
                                      parser.value(QStringLiteral("type")).toUpper(), parser.value(QStringLiteral("start")),
                                      parser.value(QStringLiteral("length")), parser.value(QStringLiteral("group"))}));
    }
    if (what == QLatin1String("ports") && verb == QLatin1String("delete") && args.size() == 3) {
        const bool withModules = parser.isSet(QStringLiteral("with-modules"));
        const QString name = args[2].toUpper();
        // Taken before the delete, which may remove these rows from the tables. The note further
        // down needs them.
        const QList<ModuleRow> mapped = modulesOf(tables, name);
        // The first callback tells whether the port at a table index is held in the ports folder.
        // The second answers whether its modules go too, which the option decides instead of a
        // question to the user.
        const EditResult r = deletePort(
            tables, home, name, [&](int i) { return VirtualPort::nameInUse(portsDir, portName(tables.port_table[i])); },
            [withModules] { return withModules; });
        // What a console killed with the port still there left of it goes with it.
        if (r.ok)
            VirtualPort::removeStale(portsDir, QStringLiteral("COM%1").arg(portNumberOf(name)));
        // Printed before the note about the mappings, so the result comes first. The note never
        // changes the exit code.
        const int rc = finish(r);
        // The mappings outlive the port: a new port of that name would serve these DTUs again.
        if (rc == kCliDone && !withModules && !mapped.isEmpty()) {
            QStringList ids;
            for (const ModuleRow &m : mapped)
                ids << printableText(m.dtuId);
            out(QStringLiteral("%1's DTU mappings stay: %2 (a new %1 serves them again; remove them with "
                               "'dcrelay modules delete DTU-ID', or delete the port with --with-modules)")
                    .arg(name, ids.join(QStringLiteral(", "))));
        }
        return rc;
    }
    // The phone number is optional: with 4 arguments args.value(4) is empty, and that is what the
    // check and the edit receive.
    if (what == QLatin1String("modules") && verb == QLatin1String("add") && (args.size() == 4 || args.size() == 5)) {
        EditResult r = checkTypedModule(args[3], args.value(4));
        if (r.ok)
            r = addModule(tables, args[2].toUpper(), args[3], args.value(4));
        // The dialog shows the mapping that holds the identifier beside its message; say which.
        if (const ModuleRow holder = mappingOf(tables, args[3]);
            !r.ok && holder.port != 0 && r.text.startsWith(QStringLiteral("该地址已经存在")))
            r.text += QStringLiteral(" (COM%1 maps %2 already; 'dcrelay modules delete %2' removes it)")
                          .arg(holder.port)
                          .arg(printableText(holder.dtuId));
        // Unlike addPort and deletePort, addModule gets no home, so the save is done here. If it
        // fails, a default EditResult replaces that of the edit in memory, whose success would not
        // be true of the file.
        if (r.ok && !saveModules(tables, home))
            r = EditResult{};
        return finish(r);
    }
    if (what == QLatin1String("modules") && verb == QLatin1String("delete") && args.size() == 3) {
        // Checks only the identifier's form, with an empty phone number, before the table is
        // touched.
        EditResult r = checkTypedModule(args[2], QString());
        if (r.ok)
            r = deleteModule(tables, args[2]);
        if (r.ok && !saveModules(tables, home))
            r = EditResult{};
        return finish(r);
    }
    // Reached by an unknown command word or a wrong number of arguments, for example "ports add"
    // without a name. On a home where a console runs, the lock tests have answered first.
    return usage("ports list|add|delete ... | modules list|add|delete ... (--help)");
}

} // namespace dcrelay
