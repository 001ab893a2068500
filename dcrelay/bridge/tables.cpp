/*
 * Converts the port and module tables between memory and their files, and between stored codes or
 * bytes and the text people read. Both tables go through the same templates, which copy the packed
 * records as raw bytes, so a change to either struct changes its file format. Nothing is kept
 * between calls: the caller owns the tables and passes them in. A save builds a complete new file
 * first and replaces the old one in its last step.
 */
#include "tables.h"

#include "platform/msgbox.h"
#include "platform/ownfile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include <algorithm>
#include <cstring>
#include <utility>

namespace dcrelay {

namespace {

// Both lookups search this one list, so text and code stay inverses of each other as long as no
// code or text is entered twice.
const std::pair<int, const char *> kProtocols[] = {
    {qm4200, "QM4200 协议"},         {siemens_modbus, "西门子 MODBUS"}, {siemens_ppi, "西门子 PPI"},
    {custom1, "自定义 1型"},          {custom2, "自定义 2型"},          {terminal_binding, "终端绑定"},
    {address_broadcast, "地址广播"},
};

template <typename Entry>
void recordsFromBytes(Entry *entries, int count, const QByteArray &bytes)
{
    // Zeroing port_number is what frees an entry; in entries the image does not reach, the other
    // bytes keep what they held.
    for (int i = 0; i < count; ++i)
        entries[i].port_number = 0;
    // The division rounds down, so a record cut short is ignored: a port image of 20 bytes gives
    // three 6-byte records and its last 2 bytes are skipped. The cap at count keeps the copy
    // inside the table.
    const int whole = int(std::min<qsizetype>(bytes.size() / qsizetype(sizeof(Entry)), count));
    std::memcpy(entries, bytes.constData(), sizeof(Entry) * size_t(whole));
}

template <typename Entry>
QByteArray recordsToBytes(const Entry *entries, int count)
{
    return QByteArray(reinterpret_cast<const char *>(entries), qsizetype(sizeof(Entry)) * count);
}

// An absent file reads as an empty table and is created empty. Returns why the file could not be read.
template <typename Entry>
QString loadFile(Entry *entries, int count, const QString &path)
{
    for (int i = 0; i < count; ++i)
        entries[i].port_number = 0;
    const OwnFile f = readOwnFile(path, qint64(sizeof(Entry)) * count);
    if (!f.exists) {
        QFile file(path);
        if (file.open(QIODevice::WriteOnly))
            file.close();
        return QString();
    }
    if (!f.error.isEmpty())
        return path + QStringLiteral(": ") + f.error;
    recordsFromBytes(entries, count, f.bytes);
    return QString();
}

// Copies what `path` holds past `from` to `to`, a piece at a time: a tail may be of any size.
bool copyTail(const QString &path, qint64 from, QSaveFile &to)
{
    if (!QFileInfo(path).isFile() || QFileInfo(path).size() <= from)
        return true; // nothing past the records, or no regular file to take it from
    QFile old(path);
    if (!old.open(QIODevice::ReadOnly) || !old.seek(from))
        return false;
    char buf[65536];
    qint64 n;
    while ((n = old.read(buf, sizeof buf)) > 0)
        if (to.write(buf, n) != n)
            return false;
    // read gives 0 at the end and -1 on an error. An error has to fail the save, or commit would
    // replace the old file with one whose tail is cut.
    return n == 0;
}

template <typename Entry>
bool saveFile(const Entry *entries, int count, const QString &path)
{
    // Unbuffered: a buffered QSaveFile commits a short write (a full disk) as a success.
    const QByteArray bytes = recordsToBytes(entries, count);
    // The old file stays under path until commit, which is why copyTail can still read it from
    // there while the new one is being written.
    QSaveFile file(path);
    bool ok = file.open(QIODevice::WriteOnly | QIODevice::Unbuffered);
    ok = ok && file.write(bytes) == bytes.size();
    // Bytes past the last record are kept, as a rewrite in place would keep them.
    ok = ok && copyTail(path, bytes.size(), file);
    ok = ok && file.commit();
    if (!ok) {
        const QString why = file.errorString();
        file.cancelWriting();
        showMessage(QStringLiteral("保存文件失败: %1\n%2").arg(QDir::toNativeSeparators(path), why),
                    QStringLiteral("提示"), MsgIcon::Warning);
    }
    return ok;
}

// A text of 11 characters fills the field with no zero after it, so a reader must stop at the
// field's size. "12中" is stored as '1', '2', '?' and eight zero bytes.
void copyText(char (&field)[11], const QString &text)
{
    std::memset(field, 0, sizeof field);
    const QString head = text.left(int(sizeof field));
    for (qsizetype i = 0; i < head.size(); ++i) {
        const char16_t c = head[i].unicode();
        field[i] = char(c <= 0xFF ? c : u'?'); // one byte per character
    }
}

} // namespace

QByteArray portsToBytes(const BridgeTables &tables)
{
    return recordsToBytes(tables.port_table, kPortCount);
}

QByteArray modulesToBytes(const BridgeTables &tables)
{
    return recordsToBytes(tables.module_table, kModuleCount);
}

void portsFromBytes(BridgeTables &tables, const QByteArray &bytes)
{
    recordsFromBytes(tables.port_table, kPortCount, bytes);
}

void modulesFromBytes(BridgeTables &tables, const QByteArray &bytes)
{
    recordsFromBytes(tables.module_table, kModuleCount, bytes);
}

QString loadTables(BridgeTables &tables, const QString &folder)
{
    const QDir dir(folder);
    const QString ports = loadFile(tables.port_table, kPortCount, dir.filePath(QLatin1String(kPortsFile)));
    const QString modules = loadFile(tables.module_table, kModuleCount, dir.filePath(QLatin1String(kModulesFile)));
    // Both files have been tried by now, even if the first failed; when both fail, the ports
    // file's message is the one returned.
    return ports.isEmpty() ? modules : ports;
}

bool savePorts(const BridgeTables &tables, const QString &folder)
{
    return saveFile(tables.port_table, kPortCount, QDir(folder).filePath(QLatin1String(kPortsFile)));
}

bool saveModules(const BridgeTables &tables, const QString &folder)
{
    return saveFile(tables.module_table, kModuleCount, QDir(folder).filePath(QLatin1String(kModulesFile)));
}

int ProtocolCode(const QString &text)
{
    for (const auto &[code, name] : kProtocols)
        if (text == QString::fromUtf8(name))
            return code;
    return 0;
}

QString ProtocolName(int code)
{
    for (const auto &[c, name] : kProtocols)
        if (c == code)
            return QString::fromUtf8(name);
    return QString();
}

void SetModuleEntry(BridgeTables &tables, int i, const QString &dtuId, const QString &phone)
{
    if (i < 0 || i >= kModuleCount)
        return;
    copyText(tables.module_table[i].dtu_id, dtuId);
    copyText(tables.module_table[i].phone_number, phone);
}

void ClearModuleEntry(BridgeTables &tables, int i)
{
    if (i < 0 || i >= kModuleCount)
        return;
    std::memset(tables.module_table[i].dtu_id, 0, sizeof tables.module_table[i].dtu_id);
    std::memset(tables.module_table[i].phone_number, 0, sizeof tables.module_table[i].phone_number);
}

QString portName(const port_entry &entry)
{
    return QStringLiteral("COM") + QString::number(entry.port_number);
}

QString moduleId(const module_entry &entry)
{
    // The search is bounded by the field because a full identifier has no zero byte; end is then
    // null and all 11 bytes are taken.
    const char *end = static_cast<const char *>(std::memchr(entry.dtu_id, 0, sizeof entry.dtu_id));
    return QString::fromLatin1(entry.dtu_id, end ? end - entry.dtu_id : qsizetype(sizeof entry.dtu_id));
}

} // namespace dcrelay
