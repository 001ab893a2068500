// The bridge tables and their two fixed-record files, on real files.
#include "bridge/tables.h"

#include "filebytes.h"
#include "boxlog.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <memory>
#include <sys/resource.h>
#include <unistd.h>

using namespace dcrelay;

namespace {

// These tests drive the bridge's port and module tables through memory, bytes and files, and
// compare exact bytes rather than only fields. Most start from filledTables, which yields the same
// contents on every call, so a second call serves as the expected copy. Load tests put raw bytes
// into a temporary folder and read them with loadTables; save tests go the other way and then look
// at the files. A record is 6 bytes for a port and 23 for a module, and port number 0 marks it
// free. The last tests need no files: they cover entry editing, protocol names and port names.
QString path(const QTemporaryDir &dir, const char *name)
{
    return dir.filePath(QLatin1String(name));
}

// Tables with every byte of every entry set, so that nothing reads as zero by chance.
std::unique_ptr<BridgeTables> filledTables()
{
    auto t = std::make_unique<BridgeTables>();
    // Entry 0 becomes 1, 200, 0, 2, 0, 0 and entry 10 becomes 11, 202, 1, 12, 0, 70. The fields
    // run on different cycles, so a record loaded into the wrong entry or a field at the wrong
    // offset shows up in a comparison.
    for (int i = 0; i < kPortCount; ++i)
        t->port_table[i] = {uint8_t(i + 1), uint8_t(200 + i % 4), uint8_t(i % 3), uint8_t(i + 2), uint8_t(i % 10),
                            uint8_t(i * 7)};
    for (int i = 0; i < kModuleCount; ++i) {
        // Ports cycle through 0 to 11, so entries 0, 12, 24 and so on are free by number yet still
        // hold an identifier and a phone number, which a save has to carry as well.
        t->module_table[i].port_number = uint8_t(i % 12);
        SetModuleEntry(*t, i, QString::asprintf("%011lld", 13800000000LL + i),
                       QString::asprintf("%011d", i * 3));
    }
    return t;
}

TEST(BridgeTables, AbsentFilesLoadEmptyAndAreCreatedEmpty)
{
    QTemporaryDir dir;
    // Starting from filled tables shows that a load without files clears what was there before,
    // rather than merely leaving fresh tables empty.
    auto t = filledTables();
    loadTables(*t, dir.path());
    for (const port_entry &p : t->port_table)
        EXPECT_EQ(p.port_number, 0);
    for (const module_entry &m : t->module_table)
        EXPECT_EQ(m.port_number, 0);
    for (const char *name : {kPortsFile, kModulesFile}) {
        QFileInfo info(path(dir, name));
        EXPECT_TRUE(info.exists()) << name;
        EXPECT_EQ(info.size(), 0) << name;
    }
}

TEST(BridgeTables, PortSevenInRecordFourIsCom7AtEntry3)
{
    QTemporaryDir dir;
    // Eleven records of 6 bytes; all but the fourth stay zero and must load as free.
    QByteArray bytes(66, '\0');
    bytes[18] = 7;  // record 4 starts at 6 x 3
    bytes[19] = 2;  // siemens_modbus
    bytes[23] = 32; // group_size
    putFile(path(dir, kPortsFile), bytes);
    BridgeTables t;
    loadTables(t, dir.path());
    for (int i = 0; i < kPortCount; ++i)
        EXPECT_EQ(t.port_table[i].port_number, i == 3 ? 7 : 0) << i;
    EXPECT_EQ(portName(t.port_table[3]), "COM7");
    EXPECT_EQ(t.port_table[3].protocol, siemens_modbus);
    EXPECT_EQ(t.port_table[3].group_size, 32);
}

// The size is given for the ports file; the modules file is cut in proportion, at size x 23 / 6.
struct ShortCase {
    int bytes;
    int whole; // records that load
};

class ShortFiles : public ::testing::TestWithParam<ShortCase> {};

// A file cut anywhere loads its whole records; the rest (a torn last record included) are free.
TEST_P(ShortFiles, LoadWholeRecordsOnly)
{
    QTemporaryDir dir;
    const auto full = filledTables();
    const int n = GetParam().bytes;
    putFile(path(dir, kPortsFile), portsToBytes(*full).left(std::min(n, 66)));
    // For 17 bytes this gives 17 x 23 / 6 = 65 bytes: two whole module records of 23 and a torn
    // third of 19.
    putFile(path(dir, kModulesFile), modulesToBytes(*full).left(n * 23 / 6));
    BridgeTables t;
    loadTables(t, dir.path());
    for (int i = 0; i < kPortCount; ++i) {
        if (i < GetParam().whole)
            EXPECT_EQ(std::memcmp(&t.port_table[i], &full->port_table[i], 6), 0) << i;
        else
            EXPECT_EQ(t.port_table[i].port_number, 0) << i;
    }
    // Repeats the same integer division as the cut above, so the rounding agrees: 65 / 23 = 2
    // whole records. ShortCase::whole cannot be used here, since it stops at the 11 ports.
    const int modules = n * 23 / 6 / 23;
    for (int i = 0; i < kModuleCount; ++i) {
        if (i < modules)
            EXPECT_EQ(std::memcmp(&t.module_table[i], &full->module_table[i], 23), 0) << i;
        else
            EXPECT_EQ(t.module_table[i].port_number, 0) << i;
    }
}

// The sizes sit on and just beside record borders: 5 is a torn first record, 65 is ten records and
// 5 bytes. With 1206 = 201 x 6 the ports file is simply full, while the modules file reaches its
// full 201 x 23 = 4623 bytes.
INSTANTIATE_TEST_SUITE_P(Sizes, ShortFiles,
                         ::testing::Values(ShortCase{0, 0}, ShortCase{5, 0}, ShortCase{6, 1}, ShortCase{17, 2},
                                           ShortCase{60, 10}, ShortCase{65, 10}, ShortCase{66, 11},
                                           ShortCase{1206, 11}));

TEST(BridgeTables, SaveWritesEveryRecordAndLoadsBack)
{
    QTemporaryDir dir;
    const auto t = filledTables();
    BoxLog log;
    ASSERT_TRUE(savePorts(*t, dir.path()));
    ASSERT_TRUE(saveModules(*t, dir.path()));
    EXPECT_TRUE(log.boxes.isEmpty());

    const QByteArray ports = fileBytes(path(dir, kPortsFile));
    const QByteArray modules = fileBytes(path(dir, kModulesFile));
    ASSERT_EQ(ports.size(), 66);
    ASSERT_EQ(modules.size(), 4623);
    // record 1 of each file, field by field
    EXPECT_EQ(ports.left(6), QByteArray("\x01\xC8\x00\x02\x00\x00", 6));
    // The explicit length is needed because the record begins with a zero byte. The literal is
    // split after the escape, as the digits that follow would otherwise be read as part of the
    // hexadecimal number.
    EXPECT_EQ(modules.left(23), QByteArray("\x00"
                                           "13800000000"
                                           "00000000000",
                                           23));
    // The last record, entry 200: port 200 % 12 = 8, identifier 13800000000 + 200, phone number
    // 200 x 3 = 600.
    EXPECT_EQ(modules.mid(23 * 200, 23), QByteArray("\x08"
                                                    "13800000200"
                                                    "00000000600",
                                                    23));

    BridgeTables back;
    loadTables(back, dir.path());
    EXPECT_EQ(std::memcmp(&back, t.get(), sizeof back), 0);
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files).size(), 2); // no temporary left
}

TEST(BridgeTables, SaveKeepsBytesPastTheLastRecord)
{
    QTemporaryDir dir;
    // The four extra bytes belong to no record, so the saved file must measure 66 + 4 = 70 bytes,
    // with only the first record changed.
    putFile(path(dir, kPortsFile), QByteArray(66, '\0') + "tail");
    BridgeTables t;
    loadTables(t, dir.path());
    t.port_table[0].port_number = 3;
    ASSERT_TRUE(savePorts(t, dir.path()));
    const QByteArray bytes = fileBytes(path(dir, kPortsFile));
    EXPECT_EQ(bytes.size(), 70);
    EXPECT_EQ(bytes[0], 3);
    EXPECT_EQ(bytes.right(4), "tail");
}

enum class Fault { ReadOnlyFolder, FileSizeLimit, MissingFolder };

// The names are indexed by the enumerator's value, so their order must follow that of Fault.
std::string faultName(Fault fault)
{
    const char *names[] = {"ReadOnlyFolder", "FileSizeLimit", "MissingFolder"};
    return names[int(fault)];
}

class FailedSave : public ::testing::TestWithParam<Fault> {};

// A save that cannot complete shows a box naming the file and leaves the old file whole.
TEST_P(FailedSave, KeepsTheOldFileAndSaysWhich)
{
    QTemporaryDir top;
    QString folder = top.path();
    // The old files hold filled records while the save below writes empty tables, so even a partly
    // overwritten file would differ from these bytes.
    const QByteArray oldPorts = portsToBytes(*filledTables());
    const QByteArray oldModules = modulesToBytes(*filledTables());
    putFile(path(top, kPortsFile), oldPorts);
    putFile(path(top, kModulesFile), oldModules);

    rlimit oldLimit{};
    switch (GetParam()) {
    case Fault::ReadOnlyFolder:
        QFile::setPermissions(folder, QFile::ReadOwner | QFile::ExeOwner);
        // Permission bits do not stop a privileged user such as root, so the probe finds out
        // whether the folder really refuses new files. If it does not, the write permission is put
        // back before the skip leaves the test.
        if (QFile probe(top.filePath("probe")); probe.open(QIODevice::WriteOnly)) {
            probe.remove();
            QFile::setPermissions(folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
            GTEST_SKIP() << "this user may write into a read-only folder";
        }
        break;
    case Fault::FileSizeLimit: // stands for a full disk: writes past 10 bytes fail
        // By default this signal ends the process; once ignored, a write past the limit returns an
        // error that the save can report.
        std::signal(SIGXFSZ, SIG_IGN);
        getrlimit(RLIMIT_FSIZE, &oldLimit);
        {
            rlimit small = oldLimit;
            // Only the soft limit drops, since an unprivileged process could not raise a lowered
            // hard limit again. Ten bytes is less than either file needs, so both saves fail.
            small.rlim_cur = 10;
            setrlimit(RLIMIT_FSIZE, &small);
        }
        break;
    case Fault::MissingFolder:
        // Only the save target moves; the old files stay in the top folder, where the checks at
        // the end still look for them.
        folder = top.filePath("gone");
        break;
    }

    BridgeTables empty;
    BoxLog log;
    const bool portsSaved = savePorts(empty, folder);
    const bool modulesSaved = saveModules(empty, folder);

    // The limit holds for the whole process, so it is lifted before the checks, whose own output
    // might otherwise run into it. Likewise the folder becomes writable again so that the
    // temporary directory can be removed.
    if (GetParam() == Fault::FileSizeLimit)
        setrlimit(RLIMIT_FSIZE, &oldLimit);
    QFile::setPermissions(top.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);

    EXPECT_FALSE(portsSaved);
    EXPECT_FALSE(modulesSaved);
    ASSERT_EQ(log.boxes.size(), 2);
    // The box must name the full path of the file; what follows the line break is left open, as
    // the reason differs by fault.
    EXPECT_TRUE(log.boxes[0].startsWith("提示: 保存文件失败: " + QDir(folder).filePath(kPortsFile) + "\n"))
        << log.boxes[0].toStdString();
    EXPECT_TRUE(log.boxes[1].startsWith("提示: 保存文件失败: " + QDir(folder).filePath(kModulesFile) + "\n"))
        << log.boxes[1].toStdString();
    EXPECT_EQ(fileBytes(path(top, kPortsFile)), oldPorts);
    EXPECT_EQ(fileBytes(path(top, kModulesFile)), oldModules);
    EXPECT_EQ(QDir(top.path()).entryList(QDir::Files).size(), 2); // no temporary left
}

INSTANTIATE_TEST_SUITE_P(Faults, FailedSave,
                         ::testing::Values(Fault::ReadOnlyFolder, Fault::FileSizeLimit, Fault::MissingFolder),
                         [](const auto &info) { return faultName(info.param); });

struct EntryCase {
    const char *name;
    QString id;
    QString phone;
    QByteArray idBytes;
    QByteArray phoneBytes;
};

class ModuleEntries : public ::testing::TestWithParam<EntryCase> {};

TEST_P(ModuleEntries, HoldElevenBytesPaddedWithZeros)
{
    BridgeTables t;
    t.module_table[5].port_number = 4;
    // With every byte set to 'x', a short text passes only if SetModuleEntry overwrites the rest
    // of the field with zeros.
    std::memset(t.module_table[5].dtu_id, 'x', 11);
    std::memset(t.module_table[5].phone_number, 'x', 11);
    SetModuleEntry(t, 5, GetParam().id, GetParam().phone);
    const module_entry &m = t.module_table[5];
    // The length is passed because an identifier of eleven characters fills the field and leaves
    // no room for a terminating zero.
    EXPECT_EQ(QByteArray(m.dtu_id, 11), GetParam().idBytes);
    EXPECT_EQ(QByteArray(m.phone_number, 11), GetParam().phoneBytes);
    EXPECT_EQ(m.port_number, 4);
    // The expected text ends at the first zero byte: "1391234567" for the padded case, all eleven
    // characters for a full field, and nothing for an empty one.
    EXPECT_EQ(moduleId(m), QString::fromLatin1(GetParam().idBytes).section(QChar(0), 0, 0));

    ClearModuleEntry(t, 5);
    EXPECT_EQ(QByteArray(m.dtu_id, 11), QByteArray(11, '\0'));
    EXPECT_EQ(QByteArray(m.phone_number, 11), QByteArray(11, '\0'));
    EXPECT_EQ(m.port_number, 4); // the caller frees the entry
}

// The wide character becomes a single '?', so ten digits and that character still fill exactly
// eleven bytes.
INSTANTIATE_TEST_SUITE_P(
    Texts, ModuleEntries,
    ::testing::Values(EntryCase{"eleven", "13912345678", "02512345678", "13912345678", "02512345678"},
                      EntryCase{"longerCut", "1391234567890", "025123456789", "13912345678", "02512345678"},
                      EntryCase{"shorterPadded", "1391234567", "110", QByteArray("1391234567\0", 11),
                                QByteArray("110\0\0\0\0\0\0\0\0", 11)},
                      EntryCase{"empty", "", "", QByteArray(11, '\0'), QByteArray(11, '\0')},
                      EntryCase{"wideCharacter", QStringLiteral("1391234567中"), "1",
                                "1391234567?", QByteArray("1\0\0\0\0\0\0\0\0\0\0", 11)}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(ModuleEntries, IndexOutsideTheTableChangesNothing)
{
    auto t = filledTables();
    const auto before = filledTables();
    // One below the first entry and one past the last, the two nearest indexes that must be
    // refused.
    for (int i : {-1, kModuleCount}) {
        SetModuleEntry(*t, i, "13912345678", "1");
        ClearModuleEntry(*t, i);
    }
    EXPECT_EQ(std::memcmp(t.get(), before.get(), sizeof *t), 0);
}

TEST(Protocols, TextAndCodeBothWays)
{
    const std::pair<int, QString> table[] = {
        {1, QStringLiteral("QM4200 协议")}, {2, QStringLiteral("西门子 MODBUS")}, {3, QStringLiteral("西门子 PPI")},
        {200, QStringLiteral("自定义 1型")}, {201, QStringLiteral("自定义 2型")},  {202, QStringLiteral("终端绑定")},
        {203, QStringLiteral("地址广播")},
    };
    for (const auto &[code, text] : table) {
        EXPECT_EQ(ProtocolCode(text), code) << text.toStdString();
        EXPECT_EQ(ProtocolName(code), text) << code;
    }
    // The match is exact: different case, a trailing space or a missing inner space each give 0,
    // the result for an unknown text.
    for (const QString &text : {QString(), QStringLiteral("qm4200 协议"), QStringLiteral("西门子 modbus"),
                                QStringLiteral("QM4200 协议 "), QStringLiteral("自定义1型")})
        EXPECT_EQ(ProtocolCode(text), 0) << text.toStdString();
    // These include the direct neighbours of the two code ranges, 1 to 3 and 200 to 203; 0 has no
    // name because it stands for no protocol.
    for (int code : {0, 4, 199, 204, 255, -1})
        EXPECT_TRUE(ProtocolName(code).isEmpty()) << code;
}

TEST(Ports, NameIsComAndTheNumber)
{
    // 10 shows that numbers are not padded or cut to one digit, and 255 is the largest that the
    // one-byte field can hold.
    for (const auto &[number, name] : std::initializer_list<std::pair<int, const char *>>{
             {1, "COM1"}, {7, "COM7"}, {10, "COM10"}, {255, "COM255"}}) {
        port_entry p{};
        p.port_number = uint8_t(number);
        EXPECT_EQ(portName(p), name);
    }
}

} // namespace
