// The install tree (`cmake --install` of this build into a folder of its own) and the Debian package
// (`cpack` on this build), checked as an operator and a host program would meet them.
#include "freeport.h"

#include <QCoreApplication>
#include <QDate>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <algorithm>
#include <csignal>
#include <grp.h>
#include <gtest/gtest.h>
#include <map>
#include <set>
#include <vector>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Drives the built software from outside: it installs the build into a temporary prefix and packs
// it as a .deb, then runs the resulting programs and scripts and compares files, output and exit
// codes. The Installed cases share one tree, created by the first call to tree() and reused after
// that, and each begins with ASSERT_INSTALLED so that a failed install stops it there. The Package
// case makes its own .deb and holds it against the same kLayout table. Child processes mostly go
// through run(), which blocks and reports one Result; the headless console is the exception, since
// it must stay up while the simulator talks to it.
const QString kBuild = QStringLiteral(BUILD_DIR);
const QString kPackaging = QStringLiteral(PACKAGING_DIR);

struct Result {
    // Stays -1 unless the process ended by itself with an exit status. A program that could not be
    // started, was killed at the timeout or died from a signal is thus distinct from real codes,
    // which are 0 or more.
    int code = -1;
    QByteArray out, err;
};

// Runs one program to its end and blocks meanwhile, for at most `ms` (four minutes by default)
// once it has started. Arguments go to the program as they are, with no shell between, so spaces
// and quotes in paths need no escaping here.
Result run(const QString &program, const QStringList &args, const QProcessEnvironment &env = QProcessEnvironment::systemEnvironment(),
           int ms = 240000)
{
    QProcess p;
    p.setProcessEnvironment(env);
    p.start(program, args);
    Result r;
    if (!p.waitForStarted()) {
        r.err = p.errorString().toUtf8();
        return r;
    }
    // Ends the child's standard input, so that a program which reads it sees end of file instead
    // of waiting until the timeout.
    p.closeWriteChannel();
    if (!p.waitForFinished(ms)) {
        p.kill();
        // Waits again after the kill so that the child is reaped before `p` is destroyed; the
        // output it had written until then is still collected below.
        p.waitForFinished();
        r.err = "timed out\n";
    } else if (p.exitStatus() == QProcess::NormalExit) {
        r.code = p.exitCode();
    }
    r.out = p.readAllStandardOutput();
    // Appended, not assigned, so that "timed out" stays in front of what the child itself wrote.
    r.err += p.readAllStandardError();
    return r;
}

Result sh(const QString &script, const QProcessEnvironment &env = QProcessEnvironment::systemEnvironment())
{
    // The script is one argument to the shell, so paths put into it must be quoted by the caller.
    // With steps joined by &&, the code is that of the first step that failed.
    return run(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), script}, env);
}

bool isMember(gid_t gid)
{
    gid_t groups[256];
    const int n = getgroups(256, groups);
    // The effective group is asked for separately because POSIX leaves open whether getgroups()
    // lists it. On failure n is -1, and max(n, 0) turns the searched range into an empty one.
    return getegid() == gid || std::find(groups, groups + std::max(n, 0), gid) != groups + std::max(n, 0);
}

QString linkText(const QString &path)
{
    char buf[4096];
    // readlink() adds no terminating zero, so the length it returns is what bounds the text. The
    // link is not resolved: a relative target comes back relative, as kLayout writes it.
    const ssize_t n = readlink(QFile::encodeName(path).constData(), buf, sizeof buf);
    return n < 0 ? QString() : QFile::decodeName(QByteArray(buf, int(n)));
}

QByteArray fileBytes(const QString &path)
{
    QFile f(path);
    // A file that cannot be opened gives the same empty array as an empty file. Callers that
    // compare two files, or edit what they read, should first check that the expected text is
    // there.
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// What is installed under the prefix, and nothing else: 'f' a file of that mode, 'l' a link.
struct Entry {
    // Relative to the prefix, without a leading slash, because it is the key that the scanned tree
    // and the package listing are matched by.
    const char *path;
    char kind;
    // Permission bits in octal; links carry 0, which expectedLayout() does not read.
    int mode;
    const char *link;
};

const Entry kLayout[] = {
    {"bin/dcrelay", 'l', 0, "../lib/dcrelay/dcrelay"},
    {"bin/dtuconf", 'l', 0, "../lib/dcrelay/dtuconf"},
    {"bin/dtusim", 'l', 0, "../lib/dcrelay/dtusim"},
    {"lib/dcrelay/dcrelay", 'f', 0755, nullptr},
    {"lib/dcrelay/dcrelay-window", 'f', 0755, nullptr},
    {"lib/dcrelay/dtuconf", 'f', 0755, nullptr},
    {"lib/dcrelay/dtusim", 'f', 0755, nullptr},
    {"lib/dcrelay/libdtulink.so", 'f', 0644, nullptr},
    {"lib/dcrelay/libdcrelay-net.so", 'f', 0644, nullptr},
    {"lib/dcrelay/dcrelay-menu", 'f', 0755, nullptr},
    {"lib/dcrelay/dcrelay-first-settings", 'f', 0755, nullptr},
    {"include/dtulink.h", 'f', 0644, nullptr},
    {PC_DIR "/dtulink.pc", 'f', 0644, nullptr},
    {WIRESHARK_DIR "/dcrelay-dtu.lua", 'f', 0644, nullptr},
    {"share/doc/dcrelay/copyright", 'f', 0644, nullptr},
    {"share/doc/dcrelay/changelog.gz", 'f', 0644, nullptr},
    {"lib/systemd/system/dcrelay.service", 'f', 0644, nullptr},
    {"lib/systemd/system/dcrelay@.service", 'f', 0644, nullptr},
    {"share/dcrelay/SysConf.ini", 'f', 0644, nullptr},
    {"share/applications/dcrelay.desktop", 'f', 0644, nullptr},
    {"share/applications/dtuconf.desktop", 'f', 0644, nullptr},
    {"share/icons/hicolor/scalable/apps/dcrelay.svg", 'f', 0644, nullptr},
    {"share/icons/hicolor/scalable/apps/dtuconf.svg", 'f', 0644, nullptr},
    {"share/man/man1/dcrelay.1.gz", 'f', 0644, nullptr},
    {"share/man/man1/dtuconf.1.gz", 'f', 0644, nullptr},
    {"share/man/man1/dtusim.1.gz", 'f', 0644, nullptr},
};

// "kind mode link" of one entry, as both the tree and dpkg-deb --contents are reduced to it.
std::map<QString, QString> expectedLayout()
{
    std::map<QString, QString> m;
    // An 'f' entry of mode 0755 becomes "f 0755" (base 8, padded to four digits), a link becomes
    // "l " and its target text. The scans must build their strings the same way, since they are
    // compared as text.
    for (const Entry &e : kLayout)
        m[QLatin1String(e.path)] = e.kind == 'l' ? QStringLiteral("l ") + QLatin1String(e.link)
                                                 : QStringLiteral("f %1").arg(e.mode, 4, 8, QLatin1Char('0'));
    return m;
}

// The tree, installed once for every Installed case: <root>/usr is the prefix, so the files that
// name the prefix (the unit, the .pc) name this tree and can be used as they are.
struct Tree {
    // Removes the folder when destroyed. The only Tree is a static in tree(), so the installed
    // files last until the process exits.
    QTemporaryDir dir;
    QString prefix;
    Result install;
};

const Tree &tree()
{
    static Tree t;
    // The variable exists only for its initializer, which the language runs once, on the first
    // call. A failed install is kept as well: later cases report the same output and do not try
    // again.
    static const bool installed = [] {
        t.prefix = t.dir.filePath(QStringLiteral("usr"));
        t.install = run(QStringLiteral(CMAKE_COMMAND), {QStringLiteral("--install"), kBuild, QStringLiteral("--prefix"), t.prefix});
        return true;
    }();
    (void)installed;
    return t;
}

// A macro and not a function, because a fatal gtest assertion returns from the function it stands
// in; it has to expand in the test body to end that test.
#define ASSERT_INSTALLED() ASSERT_EQ(tree().install.code, 0) << tree().install.out.constData() << tree().install.err.constData()

QString inTree(const QString &rel) { return tree().prefix + QLatin1Char('/') + rel; }

// Long and short options named in a text: "--home", "-h".
std::set<QString> optionsIn(const QString &text)
{
    // The lookbehind refuses a dash that follows a word character or another dash. So
    // "--count-data" is found once and whole, and the dash inside a word like "well-known" gives
    // nothing. A letter must follow the dashes, which leaves out negative numbers.
    static const QRegularExpression option(QStringLiteral("(?<![\\w-])(--?[a-zA-Z][a-zA-Z0-9-]*)"));
    std::set<QString> found;
    for (auto it = option.globalMatch(text); it.hasNext();)
        found.insert(it.next().captured(1));
    return found;
}

// The exit codes that the paragraph of a help text beginning "Exit" names: lone digits.
std::set<QString> exitCodesIn(const QString &help)
{
    // The word has to start a line. Without such a paragraph the set is empty; with one, the text
    // is read up to the next blank line, or to the end if there is none.
    const int start = help.indexOf(QStringLiteral("\nExit "));
    if (start < 0)
        return {};
    const int end = help.indexOf(QStringLiteral("\n\n"), start + 1);
    // A digit next to another digit, a letter or a point is passed over: "10" and "1.5" give
    // nothing, and neither does a code written right before a full stop. Help texts must keep
    // their codes clear of those.
    static const QRegularExpression digit(QStringLiteral("(?<![\\w.])(\\d)(?![\\w.])"));
    std::set<QString> found;
    for (auto it = digit.globalMatch(help.mid(start, end < 0 ? -1 : end - start)); it.hasNext();)
        found.insert(it.next().captured(1));
    return found;
}

// The text of a manual page section, with the font and dash escapes taken out.
QString manSection(const QByteArray &page, const QString &name)
{
    QString text = QString::fromUtf8(page);
    // Turns `\fB\-\-home\fR` into `--home`. Both steps matter to optionsIn(): a font letter left
    // directly before the dashes would count as part of a word and hide the option.
    text.replace(QRegularExpression(QStringLiteral("\\\\f[BIRP]")), QString()).replace(QStringLiteral("\\-"), QStringLiteral("-"));
    // The newline after the name makes it match the full heading only, so "EXIT" would not find
    // "EXIT STATUS". A heading written in quotes would not be found either.
    const int start = text.indexOf(QStringLiteral("\n.SH ") + name + QLatin1Char('\n'));
    if (start < 0)
        return {};
    // Starts one past the heading just found, which would otherwise match itself and give an empty
    // section.
    const int end = text.indexOf(QStringLiteral("\n.SH "), start + 1);
    return text.mid(start, end < 0 ? -1 : end - start);
}

std::string joined(const std::set<QString> &s)
{
    // The set is already sorted, so two equal sets give equal strings whatever order the options
    // were found in.
    QStringList l(s.begin(), s.end());
    return l.join(QLatin1Char(' ')).toStdString();
}

// One "path: kind mode-or-link" line per entry, so a difference reads as a list.
std::string listing(const std::map<QString, QString> &m)
{
    std::string s;
    for (const auto &[path, what] : m)
        s += path.toStdString() + ": " + what.toStdString() + "\n";
    return s;
}

} // namespace

TEST(Installed, FilesModesAndLinks)
{
    ASSERT_INSTALLED();
    std::map<QString, QString> found;
    // QDir::System is needed for links whose target does not exist; without it a broken link would
    // be missing from the list instead of shown. Folders are not listed, so an empty one goes
    // unnoticed.
    QDirIterator it(tree().prefix, QDir::Files | QDir::System | QDir::Hidden | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QString rel = QDir(tree().prefix).relativeFilePath(path);
        struct stat st = {};
        // lstat() looks at the link itself; stat() would follow it and report each bin/ entry as
        // the file it points to.
        ASSERT_EQ(lstat(QFile::encodeName(path).constData(), &st), 0);
        // The mask keeps the setuid, setgid and sticky bits, so a file that gained one shows as,
        // say, "f 4755" and differs from the table.
        found[rel] = S_ISLNK(st.st_mode) ? QStringLiteral("l ") + linkText(path)
                                         : QStringLiteral("f %1").arg(st.st_mode & 07777, 4, 8, QLatin1Char('0'));
    }
    EXPECT_EQ(listing(found), listing(expectedLayout()));

    // No build folder in a search path: the console finds its library by its own folder only.
    for (const char *elf : {"lib/dcrelay/dcrelay", "lib/dcrelay/dcrelay-window", "lib/dcrelay/dtuconf", "lib/dcrelay/dtusim",
                            "lib/dcrelay/libdtulink.so"}) {
        const Result r = run(QStringLiteral("readelf"), {QStringLiteral("-d"), inTree(QLatin1String(elf))});
        ASSERT_EQ(r.code, 0) << r.err.constData();
        // Two names are looked for because readelf prints the older and the newer kind of search
        // path differently, and "RPATH" is not part of the word "RUNPATH".
        EXPECT_FALSE(r.out.contains("RPATH") || r.out.contains("RUNPATH")) << elf << r.out.constData();
        EXPECT_FALSE(r.out.contains("Shared library: [libdtulink")) << elf << " links the library instead of loading it";
    }
}

TEST(Installed, HeadlessFromTheTreeServesDtusimAndQuitsOnSigterm)
{
    ASSERT_INSTALLED();
    QTemporaryDir work;
    const QString home = work.filePath(QStringLiteral("home")), ports = work.filePath(QStringLiteral("ports"));
    ASSERT_TRUE(QDir().mkpath(home + QStringLiteral("/data")) && QDir().mkpath(ports));
    // The service's first settings on a port of the test's own; COM5 speaking Modbus.
    const uint16_t port = freeLoopbackPort();
    QByteArray ini = fileBytes(inTree(QStringLiteral("share/dcrelay/SysConf.ini")));
    // Checked first because replace() does nothing when the text is absent, and the console would
    // then start on the port from the package's settings instead of the test's own.
    ASSERT_TRUE(ini.contains("Service_Port=5002\n"));
    ini.replace("Service_Port=5002\n", "Service_Port=" + QByteArray::number(port) + '\n');
    {
        // The braces around these writes close both files, and so flush them, before the console
        // is started on this home.
        QFile f(home + QStringLiteral("/SysConf.ini"));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(ini);
        QFile para(home + QStringLiteral("/virtual_para.dat"));
        ASSERT_TRUE(para.open(QIODevice::WriteOnly));
        para.write(QByteArray::fromHex("050200000008"));
    }
    // Log_Keep_Days=365 in those settings: a log of 2000 goes, yesterday's stays.
    const QString oldLog = home + QStringLiteral("/data/2000-01-01Msg.txt");
    const QString yesterday = home + QStringLiteral("/data/") + QDate::currentDate().addDays(-1).toString(QStringLiteral("yyyy-MM-dd")) +
                              QStringLiteral("Msg.txt");
    for (const QString &p : {oldLog, yesterday}) {
        QFile f(p);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        // Both logs get the same text and are written now, so only the date in the file name can
        // explain why one is removed and the other kept.
        f.write("Event Time:2000-01-01 00:00:00, Data Center Closed\r\n");
    }

    QProcess center;
    center.start(inTree(QStringLiteral("bin/dcrelay")), {QStringLiteral("--headless"), QStringLiteral("--home"), home, QStringLiteral("--ports"), ports});
    ASSERT_TRUE(center.waitForStarted());
    QByteArray out;
    const QString com5 = ports + QStringLiteral("/COM5");
    // At most 200 rounds of up to 100 ms, about 20 seconds. Both signs are awaited, as the test
    // does not rely on which comes first, and the message is matched in the program's own
    // spelling.
    for (int i = 0; i < 200 && !(out.contains("server sucess\n") && QFileInfo(com5).isSymLink()); ++i) {
        center.waitForReadyRead(100);
        // Each read empties the buffer, so the pieces are gathered in `out`; the registrations are
        // counted over the whole of it after the exit.
        out += center.readAllStandardOutput();
    }
    ASSERT_TRUE(out.contains("server sucess\n")) << out.constData() << center.readAllStandardError().constData();
    ASSERT_TRUE(QFileInfo(com5).isSymLink());
    // The service's settings give the ports to dialout (the console's user must be a member).
    const group *dialout = getgrnam("dialout");
    // A user who is not root can give a file only to a group they belong to, so the ownership
    // check is skipped elsewhere, and also where the group does not exist.
    if (dialout && (geteuid() == 0 || isMember(dialout->gr_gid))) {
        struct stat st = {};
        // Here the link is meant to be followed: the group and mode that matter are those of the
        // device behind COM5.
        ASSERT_EQ(stat(QFile::encodeName(com5).constData(), &st), 0);
        EXPECT_EQ(st.st_gid, dialout->gr_gid);
        EXPECT_EQ(st.st_mode & 0777, 0660u);
    }

    // Three units sending two data packets each make 3 * 2 = 6 acknowledgements, and the same 6
    // must appear as received data in the console's log below. Changing either count means
    // changing those checks.
    const Result sim = run(inTree(QStringLiteral("bin/dtusim")),
                           {QStringLiteral("--udp"), QStringLiteral("--port"), QString::number(port), QStringLiteral("--count"), QStringLiteral("3"),
                            QStringLiteral("--count-data"), QStringLiteral("2"), QStringLiteral("--duration"), QStringLiteral("20"),
                            QStringLiteral("--summary"), QStringLiteral("kv"), QStringLiteral("-q")});
    EXPECT_EQ(sim.code, 0) << sim.err.constData();
    // The newlines on both sides match a whole line; without the last one "registered=30" would
    // pass as well.
    EXPECT_TRUE(sim.out.contains("\nregistered=3\n")) << sim.out.constData();
    EXPECT_TRUE(sim.out.contains("\nacks=6\n")) << sim.out.constData();
    EXPECT_TRUE(sim.out.contains("\nlost=0\n")) << sim.out.constData();

    ::kill(pid_t(center.processId()), SIGTERM);
    ASSERT_TRUE(center.waitForFinished(15000));
    // Shows that the signal was handled. Left to its default action, SIGTERM would end the process
    // and QProcess would report CrashExit.
    EXPECT_EQ(center.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(center.exitCode(), 0);
    // Fetches what was still in the pipe at the exit; without it, registrations printed after the
    // start loop would be missing from the count.
    out += center.readAllStandardOutput();
    EXPECT_EQ(out.count(", Register Data DTU ID:"), 3) << out.constData();
    const QByteArray log = fileBytes(home + QStringLiteral("/data/") + QDate::currentDate().toString(QStringLiteral("yyyy-MM-dd")) + QStringLiteral("Msg.txt"));
    EXPECT_EQ(log.count(", Receive Data DTU ID:"), 6);
    EXPECT_TRUE(log.endsWith(", Data Center Closed\r\n")) << log.right(200).constData();
    // exists() follows a link and is false for one whose target is gone, so isSymLink() is needed
    // to notice a COM5 link left behind.
    EXPECT_FALSE(QFileInfo::exists(com5) || QFileInfo(com5).isSymLink());
    EXPECT_FALSE(QFileInfo::exists(oldLog));
    EXPECT_TRUE(QFileInfo::exists(yesterday));
}

TEST(Installed, HostBuildsAgainstTheLibraryWithPkgConfig)
{
    ASSERT_INSTALLED();
    QTemporaryDir work;
    QFile src(work.filePath(QStringLiteral("host.c")));
    ASSERT_TRUE(src.open(QIODevice::WriteOnly));
    // Written as C and built with cc, so the installed header must compile outside C++ too. The
    // program prints one number, which the check below expects to be 500.
    src.write("#include <dtulink.h>\n#include <stdio.h>\nint main(void) { printf(\"%d\\n\", get_max_user_amount(0)); return 0; }\n");
    src.close();
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("PKG_CONFIG_PATH"), inTree(QStringLiteral(PC_DIR)));
    // Removed so that a library folder in the caller's environment cannot help the host find the
    // library; it has to run with what pkg-config's flags gave it.
    env.remove(QStringLiteral("LD_LIBRARY_PATH"));
    const QString w = work.path();
    const Result r = sh(QStringLiteral("cd '%1' && cc host.c -o host $(pkg-config --cflags --libs dtulink) && ./host").arg(w), env);
    EXPECT_EQ(r.code, 0) << r.err.constData();
    EXPECT_EQ(r.out, "500\n");
    const Result version = run(QStringLiteral("pkg-config"), {QStringLiteral("--modversion"), QStringLiteral("dtulink")}, env);
    EXPECT_EQ(version.out, PACKAGE_VERSION "\n");
}

TEST(Installed, UnitVerifies)
{
    ASSERT_INSTALLED();
    const QString unit = inTree(QStringLiteral("lib/systemd/system/dcrelay.service"));
    const QByteArray text = fileBytes(unit);
    // The unit names the prefix it was installed to, so here it holds the temporary tree's path.
    // The newlines at both ends pin the full line, including that nothing follows the last option.
    EXPECT_TRUE(text.contains("\nExecStart=" + QFile::encodeName(inTree(QStringLiteral("bin/dcrelay"))) +
                              " --headless --home /var/lib/dcrelay --ports /run/dcrelay\n"));
    // systemd-analyze checks the programs it names and the manual page of Documentation=.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("MANPATH"), inTree(QStringLiteral("share/man")));
    const Result r = run(QStringLiteral("systemd-analyze"), {QStringLiteral("verify"), unit}, env);
    EXPECT_EQ(r.code, 0);
    // Stricter than the exit code alone: a single printed line fails the test even when the code
    // is 0.
    EXPECT_EQ(r.out + r.err, QByteArray());

    // The template, as the instance dcrelay@5003.
    const QString templ = inTree(QStringLiteral("lib/systemd/system/dcrelay@.service"));
    EXPECT_TRUE(fileBytes(templ).contains("\nExecStart=" + QFile::encodeName(inTree(QStringLiteral("bin/dcrelay"))) +
                                          " --headless --home /var/lib/dcrelay/%i --ports /run/dcrelay/%i\n"));
    QTemporaryDir units;
    const QString instance = units.filePath(QStringLiteral("dcrelay@5003.service"));
    // systemd takes the instance name from the file name, between "@" and ".service", so the
    // link's name is what makes %i stand for 5003. The template's text is used unchanged.
    ASSERT_TRUE(QFile::link(templ, instance));
    const Result ri = run(QStringLiteral("systemd-analyze"), {QStringLiteral("verify"), instance}, env);
    EXPECT_EQ(ri.code, 0);
    EXPECT_EQ(ri.out + ri.err, QByteArray());
}

// What the units run before each start in the service's home: the package's settings, the instance's
// port in them, and a center with another name stopped at the start until it has a port.
TEST(Installed, FirstSettingsTakeTheInstancesPortOrWaitForOne)
{
    ASSERT_INSTALLED();
    const QString script = inTree(QStringLiteral("lib/dcrelay/dcrelay-first-settings"));
    const QByteArray seed = fileBytes(inTree(QStringLiteral("share/dcrelay/SysConf.ini")));
    ASSERT_TRUE(seed.contains("\nService_Port=5002\n"));
    struct Case {
        QString instance;
        QByteArray port; // what the copy says
    };
    // No instance keeps the port 5002, a numeric one becomes the port, and a name that is not a
    // number leaves the value blank.
    for (const Case &c : {Case{QString(), "5002"}, Case{QStringLiteral("5003"), "5003"}, Case{QStringLiteral("east"), ""}}) {
        SCOPED_TRACE(c.instance.toStdString());
        QTemporaryDir home;
        QDir(home.path()).mkpath(QStringLiteral("data"));
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // %3 stands outside quotes on purpose of the first case: an empty instance then disappears
        // and the script gets no argument at all, where '' would hand it an empty one.
        const Result r = sh(QStringLiteral("cd '%1' && '%2' %3").arg(home.path(), script, c.instance), env);
        ASSERT_EQ(r.code, 0) << r.err.constData();
        QByteArray expected = seed;
        expected.replace("\nService_Port=5002\n", "\nService_Port=" + c.port + "\n");
        const QString file = home.filePath(QStringLiteral("SysConf.ini"));
        // Compares the entire file, so nothing but the port line may differ from the installed
        // settings.
        EXPECT_EQ(fileBytes(file), expected);
        // Only the settings file may be left at the top of the home, so a temporary copy would
        // fail here; the data folder is not counted.
        EXPECT_EQ(QDir(home.path()).entryList(QDir::Files), QStringList{QStringLiteral("SysConf.ini")});
        // A second start leaves the operator's file as it is.
        QFile f(file);
        ASSERT_TRUE(f.open(QIODevice::Append));
        f.write("; mine\n");
        f.close();
        // 5009 belongs to none of the cases, so a script that wrote the port again would show in
        // the comparison.
        ASSERT_EQ(sh(QStringLiteral("cd '%1' && '%2' 5009").arg(home.path(), script), env).code, 0);
        EXPECT_EQ(fileBytes(file), expected + "; mine\n");
        if (!c.port.isEmpty())
            continue;
        // Reached only with the blank port. The console has to stop by itself; if it kept running,
        // run() would kill it at the timeout and the code would be -1.
        const Result start = run(inTree(QStringLiteral("bin/dcrelay")), {QStringLiteral("--headless"), QStringLiteral("--home"), home.path()});
        EXPECT_EQ(start.code, 3);
        EXPECT_TRUE(start.err.contains(QFile::encodeName(file) + ": no Service_Port\n")) << start.err.constData();
    }
}

TEST(Installed, DesktopEntriesStartInstalledProgramsWithTheirIcons)
{
    ASSERT_INSTALLED();
    for (const char *name : {"dcrelay", "dtuconf"}) {
        const QString entry = inTree(QStringLiteral("share/applications/%1.desktop").arg(QLatin1String(name)));
        const Result r = run(QStringLiteral("desktop-file-validate"), {entry});
        EXPECT_EQ(r.code, 0);
        EXPECT_EQ(r.out + r.err, QByteArray());
        const QString text = QString::fromUtf8(fileBytes(entry));
        // The newline keeps a TryExec= line from matching, and \S+ stops at the first space, so
        // arguments after the program are left out.
        const QString exec = QRegularExpression(QStringLiteral("\nExec=(\\S+)")).match(text).captured(1);
        const QString icon = QRegularExpression(QStringLiteral("\nIcon=(\\S+)")).match(text).captured(1);
        // A bare name is looked up in the tree's bin/. An absolute path is taken as it stands and
        // must then lie under the prefix, so a program from the host system does not count.
        const QString program = QDir::isAbsolutePath(exec) ? exec : inTree(QStringLiteral("bin/") + exec);
        EXPECT_TRUE(program.startsWith(tree().prefix) && QFileInfo(program).isExecutable()) << exec.toStdString();
        EXPECT_TRUE(QFileInfo::exists(inTree(QStringLiteral("share/icons/hicolor/scalable/apps/") + icon + QStringLiteral(".svg"))))
            << icon.toStdString();
    }
}

// The menu's console on a fresh account: its home folder, data/ and the first settings are made,
// then the console runs; settings already there are kept.
TEST(Installed, MenuConsoleMakesItsHomeOnFirstUse)
{
    ASSERT_INSTALLED();
    QTemporaryDir account;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // Moves the account to a temporary folder, so the home of whoever runs the tests is neither
    // read nor filled.
    env.insert(QStringLiteral("HOME"), account.path());
    // With these two variables gone the launcher falls back to .local/share under HOME, which is
    // the path checked below.
    env.remove(QStringLiteral("XDG_DATA_HOME"));
    env.remove(QStringLiteral("DCRELAY_HOME"));
    // --help is passed on to the console, which prints and ends; finding "--headless" in the
    // output shows that the launcher got as far as running it.
    const Result r = run(inTree(QStringLiteral("lib/dcrelay/dcrelay-menu")), {QStringLiteral("--help")}, env);
    EXPECT_EQ(r.code, 0) << r.err.constData();
    EXPECT_TRUE(r.out.contains("--headless"));
    EXPECT_TRUE(QFileInfo(account.filePath(QStringLiteral(".local/share/dcrelay/data"))).isDir());
    const QByteArray seed = fileBytes(inTree(QStringLiteral("share/dcrelay/SysConf.ini")));
    // Guards the comparisons that follow: a missing seed reads as empty and would equal a missing
    // copy.
    EXPECT_TRUE(seed.contains("Service_Port=5002\n"));
    EXPECT_EQ(fileBytes(account.filePath(QStringLiteral(".local/share/dcrelay/SysConf.ini"))), seed);

    // Given this variable, the launcher uses the named folder itself as the home, with data/ and
    // the settings directly in it.
    env.insert(QStringLiteral("DCRELAY_HOME"), account.filePath(QStringLiteral("center")));
    EXPECT_EQ(run(inTree(QStringLiteral("lib/dcrelay/dcrelay-menu")), {QStringLiteral("--help")}, env).code, 0);
    EXPECT_TRUE(QFileInfo(account.filePath(QStringLiteral("center/data"))).isDir());
    EXPECT_EQ(fileBytes(account.filePath(QStringLiteral("center/SysConf.ini"))), seed);

    const QString own = account.filePath(QStringLiteral("center/SysConf.ini"));
    // The copy from the run before is replaced by settings that differ from the seed, so that
    // overwriting them would be visible.
    ASSERT_TRUE(QFile::remove(own));
    {
        QFile f(own);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("[Service_Param]\nService_Port=7001\n");
    }
    EXPECT_EQ(run(inTree(QStringLiteral("lib/dcrelay/dcrelay-menu")), {QStringLiteral("--help")}, env).code, 0);
    EXPECT_EQ(fileBytes(own), QByteArray("[Service_Param]\nService_Port=7001\n"));
}

// Each help text and its part of the manual page name the same options and exit codes.
TEST(Installed, ManualPagesAgreeWithHelp)
{
    ASSERT_INSTALLED();
    struct HelpPart {
        const char *program;
        // One argument list per help text. dtusim has two, and what they name is united before the
        // comparison, as one page section covers both.
        std::vector<QStringList> helps; // read together
        // May be the same section twice: the ports command has its options and its codes under
        // COMMANDS.
        const char *optionsSection, *codesSection;
    };
    const HelpPart parts[] = {
        {"dcrelay", {{"--help"}}, "OPTIONS", "EXIT STATUS"},
        {"dcrelay", {{"ports", "--help"}}, "COMMANDS", "COMMANDS"},
        {"dtuconf", {{"--help"}}, "OPTIONS", "EXIT STATUS"},
        {"dtusim", {{"--help"}, {"--serial", "pty", "--help"}}, "OPTIONS", "EXIT STATUS"},
    };
    for (const HelpPart &part : parts) {
        SCOPED_TRACE(part.program + (" " + part.helps[0].join(QLatin1Char(' ')).toStdString()));
        // Read from the source folder, uncompressed; ManualPagesAreCleanAndInstalled checks that
        // the installed page has the same bytes.
        const QByteArray page = fileBytes(kPackaging + QStringLiteral("/man/%1.1").arg(QLatin1String(part.program)));
        std::set<QString> options, codes;
        for (const QStringList &args : part.helps) {
            const Result help = run(inTree(QStringLiteral("bin/") + QLatin1String(part.program)), args);
            EXPECT_EQ(help.code, 0) << help.err.constData();
            options.merge(optionsIn(QString::fromUtf8(help.out)));
            codes.merge(exitCodesIn(QString::fromUtf8(help.out)));
        }
        // Equality works both ways: an option only in the help fails, and so does one only in the
        // page.
        EXPECT_EQ(joined(optionsIn(manSection(page, QLatin1String(part.optionsSection)))), joined(options));
        std::set<QString> codesInPage;
        // In the page a code counts only when it stands alone on a ".B" line. The pattern consumes
        // the newline that ends the line, so two such lines need some text between them for both
        // to be found.
        static const QRegularExpression code(QStringLiteral("\n\\.B (\\d+)\n"));
        for (auto it = code.globalMatch(manSection(page, QLatin1String(part.codesSection))); it.hasNext();)
            codesInPage.insert(it.next().captured(1));
        EXPECT_EQ(joined(codesInPage), joined(codes));
    }
}

// Clean roff, with Chinese text read as UTF-8, and installed as it stands.
TEST(Installed, ManualPagesAreCleanAndInstalled)
{
    ASSERT_INSTALLED();
    for (const char *name : {"dcrelay", "dtuconf", "dtusim"}) {
        SCOPED_TRACE(name);
        const QString source = kPackaging + QStringLiteral("/man/%1.1").arg(QLatin1String(name));
        // -z suppresses the formatted page and -ww turns on all warnings, so what remains on the
        // error output is groff's complaints.
        const Result lint = run(QStringLiteral("groff"), {QStringLiteral("-k"), QStringLiteral("-Tutf8"), QStringLiteral("-man"),
                                                        QStringLiteral("-ww"), QStringLiteral("-z"), source});
        EXPECT_EQ(lint.code, 0);
        EXPECT_EQ(lint.err, QByteArray());
        const Result gz = run(QStringLiteral("gzip"), {QStringLiteral("-dc"), inTree(QStringLiteral("share/man/man1/%1.1.gz").arg(QLatin1String(name)))});
        EXPECT_EQ(gz.out, fileBytes(source));
    }
}

// The package as dpkg sees it: its fields, its files, its maintainer scripts, its unit.
TEST(Package, FieldsFilesAndScripts)
{
    QTemporaryDir work;
    // -B sends the package to the temporary folder, so a .deb from an earlier run in the build
    // folder cannot be picked up.
    const Result pack = run(QStringLiteral(CPACK_COMMAND), {QStringLiteral("--config"), kBuild + QStringLiteral("/CPackConfig.cmake"),
                                                            QStringLiteral("-B"), work.path()});
    ASSERT_EQ(pack.code, 0) << pack.out.constData() << pack.err.constData();
    const QStringList debs = QDir(work.path()).entryList({QStringLiteral("dcrelay_*.deb")});
    ASSERT_EQ(debs.size(), 1);
    const QString deb = work.filePath(debs[0]);
    // The architecture is part of the expected name, so this case holds for an amd64 build only.
    EXPECT_EQ(debs[0], QStringLiteral("dcrelay_" PACKAGE_VERSION "_amd64.deb"));

    const Result fields = run(QStringLiteral("dpkg-deb"), {QStringLiteral("-f"), deb});
    ASSERT_EQ(fields.code, 0) << fields.err.constData();
    const QString f = QString::fromUtf8(fields.out);
    EXPECT_TRUE(f.contains(QStringLiteral("Package: dcrelay\n"))) << f.toStdString();
    EXPECT_TRUE(f.contains(QStringLiteral("Version: " PACKAGE_VERSION "\n")));
    // The newline in front keeps a Pre-Depends field from matching.
    const QString depends = QRegularExpression(QStringLiteral("\nDepends: ([^\n]*)")).match(f).captured(1);
    std::set<QString> names;
    // Cuts each item at its first space: "libc6 (>= 2)" becomes "libc6". Of alternatives written
    // "a | b" only the first is kept.
    for (const QString &d : depends.split(QLatin1Char(',')))
        names.insert(d.trimmed().section(QLatin1Char(' '), 0, 0));
    // These must be present; further dependencies in the package are allowed.
    for (const char *need : {"libc6", "libqt6core6", "libqt6network6", "libqt6httpserver6", "libqt6gui6", "libqt6widgets6",
                             "libqt6serialport6", "fonts-wqy-microhei", "qt6-qpa-plugins", "adduser", "libmosquitto1"})
        EXPECT_TRUE(names.count(QLatin1String(need))) << need << " not in " << depends.toStdString();
    EXPECT_TRUE(f.contains(QStringLiteral("\nRecommends: qt6-translations-l10n\n")));

    // Every file under /usr as the tree has it, owned by root.
    const Result contents = run(QStringLiteral("dpkg-deb"), {QStringLiteral("--contents"), deb});
    ASSERT_EQ(contents.code, 0);
    std::map<QString, QString> found;
    // Captures the type, the nine permission letters, owner/group, the path without "./" and
    // without a folder's closing slash, and a link's target. A path with a space does not match
    // and fails the assertion below.
    static const QRegularExpression line(QStringLiteral("^([-ld])([rwxsStT-]{9}) (\\S+) +\\d+ \\S+ \\S+ \\./(\\S*?)/?(?: -> (\\S+))?$"));
    for (const QByteArray &l : contents.out.split('\n')) {
        if (l.isEmpty())
            continue;
        const QRegularExpressionMatch m = line.match(QString::fromUtf8(l));
        ASSERT_TRUE(m.hasMatch()) << l.constData();
        EXPECT_EQ(m.captured(3), QStringLiteral("root/root")) << l.constData();
        // Folders have had their owner checked by now and are then dropped, because kLayout lists
        // none.
        if (m.captured(1) == QLatin1String("d"))
            continue;
        ASSERT_TRUE(m.captured(4).startsWith(QLatin1String("usr/"))) << l.constData();
        int mode = 0;
        // Reads the letters as bits from the left: rwxr-xr-x gives 111 101 101, which is 0755.
        for (int i = 0; i < 9; ++i)
            mode = mode << 1 | (m.captured(2)[i] != QLatin1Char('-'));
        // mid(4) drops "usr/", so the key is relative to the prefix like those of the installed
        // tree.
        found[m.captured(4).mid(4)] = m.captured(1) == QLatin1String("l") ? QStringLiteral("l ") + m.captured(5)
                                                                     : QStringLiteral("f %1").arg(mode, 4, 8, QLatin1Char('0'));
    }
    EXPECT_EQ(listing(found), listing(expectedLayout()));

    const QString control = work.filePath(QStringLiteral("control")), files = work.filePath(QStringLiteral("files"));
    ASSERT_EQ(run(QStringLiteral("dpkg-deb"), {QStringLiteral("-e"), deb, control}).code, 0);
    ASSERT_EQ(run(QStringLiteral("dpkg-deb"), {QStringLiteral("-x"), deb, files}).code, 0);
    for (const char *script : {"postinst", "prerm", "postrm"}) {
        const QString path = control + QLatin1Char('/') + QLatin1String(script);
        EXPECT_EQ(fileBytes(path), fileBytes(kPackaging + QStringLiteral("/debian/") + QLatin1String(script))) << script;
        EXPECT_TRUE(QFileInfo(path).isExecutable()) << script;
    }
    const QByteArray unit = fileBytes(files + QStringLiteral("/usr/lib/systemd/system/dcrelay.service"));
    // In the package the prefix is /usr, while the unit from the test's own tree names the
    // temporary folder.
    EXPECT_TRUE(unit.contains("\nExecStart=/usr/bin/dcrelay --headless --home /var/lib/dcrelay --ports /run/dcrelay\n"));
    EXPECT_TRUE(unit.contains(" cp /usr/share/dcrelay/SysConf.ini SysConf.ini'\n"));
    EXPECT_TRUE(fileBytes(files + QStringLiteral("/usr/" PC_DIR "/dtulink.pc")).startsWith("prefix=/usr\n"));
    const Result sections = run(QStringLiteral("readelf"), {QStringLiteral("-S"), files + QStringLiteral("/usr/lib/dcrelay/dcrelay")});
    EXPECT_FALSE(sections.out.contains(".debug_info")) << "not stripped";

    // Debian's own checker finds no error and no warning (its information tags are in the README).
    const Result lint = run(QStringLiteral("lintian"), {deb});
    EXPECT_EQ(lint.code, 0) << lint.out.constData() << lint.err.constData();
    for (const QByteArray &l : lint.out.split('\n'))
        EXPECT_FALSE(l.startsWith("E: ") || l.startsWith("W: ")) << l.constData();
}

int main(int argc, char **argv)
{
    // Created before the tests because they use QProcess. Its event loop is never run, which is
    // why the tests rely on the blocking waitFor... calls.
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
