// The bridge's two tables: the virtual ports (virtual_para.dat) and the DTUs mapped to them
// (virtual_module.dat), kept in memory as fixed records and stored as fixed-record files.
#pragma once

#include <QByteArray>
#include <QString>
#include <cstdint>

namespace dcrelay {

#pragma pack(push, 1)
// One virtual port "COM" + port_number (6 bytes on disk).
struct port_entry {
    uint8_t port_number;    // 1..255; 0 = entry free
    uint8_t protocol;       // a Protocol code
    uint8_t address_type;   // 0 "ASC", 1 "HEX", 2 "BCD" (custom protocols)
    uint8_t address_start;  // first address byte, counted from 1 (custom protocols)
    uint8_t address_length; // address units (custom protocols)
    uint8_t group_size;     // device addresses per DTU (built-in protocols)
};
// One DTU that the bridge may send to (23 bytes on disk).
struct module_entry {
    uint8_t port_number;    // the port "COM" + n it belongs to; 0 = entry free
    char dtu_id[11];        // no terminator
    char phone_number[11];  // no terminator; shown only
};
#pragma pack(pop)
static_assert(sizeof(port_entry) == 6, "port_entry is 6 bytes");
static_assert(sizeof(module_entry) == 23, "module_entry is 23 bytes");

enum Protocol : uint8_t {
    qm4200 = 1,
    siemens_modbus = 2,
    siemens_ppi = 3,
    custom1 = 200,
    custom2 = 201,
    terminal_binding = 202,
    address_broadcast = 203
};

constexpr int kPortCount = 11;
constexpr int kModuleCount = 201;
constexpr const char *kPortsFile = "virtual_para.dat";     // 11 x 6 = 66 bytes
constexpr const char *kModulesFile = "virtual_module.dat"; // 201 x 23 = 4623 bytes

struct BridgeTables {
    port_entry port_table[kPortCount]{};
    module_entry module_table[kModuleCount]{};
};

// Fills both tables from the files in `folder`; an absent file reads as an empty table and is
// created empty, a short file leaves the remaining entries free. Only a regular file is read, and
// only as many bytes as its records take. Returns why a file could not be read, with its path
// ("/x/virtual_para.dat: not a regular file (a FIFO)"; its table is then empty), or empty text.
QString loadTables(BridgeTables &tables, const QString &folder);

// The file images: every entry as a fixed record in table order (66 and 4623 bytes).
QByteArray portsToBytes(const BridgeTables &tables);
QByteArray modulesToBytes(const BridgeTables &tables);
// Fill a table from a file image: every entry is made free, then each whole record present is
// copied into its entry; bytes past the last record are ignored.
void portsFromBytes(BridgeTables &tables, const QByteArray &bytes);
void modulesFromBytes(BridgeTables &tables, const QByteArray &bytes);

// Write every entry to the file (to a temporary name, synced, then renamed over the old file);
// bytes an old file holds past the last record are kept. On failure shows a box titled "提示"
// naming the file, leaves the old file whole and returns false.
bool savePorts(const BridgeTables &tables, const QString &folder);
bool saveModules(const BridgeTables &tables, const QString &folder);

// Dialog text <-> protocol code ("QM4200 协议" <-> 1 ...); 0 and empty text for anything else.
int ProtocolCode(const QString &text);
QString ProtocolName(int code);

// Writes the first 11 characters of each text (one byte per character, Latin-1, '?' for any
// other character; zero-padded when shorter) into entry i; the caller sets port_number. An i
// outside 0..200 changes nothing (likewise ClearModuleEntry).
void SetModuleEntry(BridgeTables &tables, int i, const QString &dtuId, const QString &phone);
// Zeroes entry i's dtu_id and phone_number; the caller sets port_number to 0.
void ClearModuleEntry(BridgeTables &tables, int i);

// "COM" + port_number.
QString portName(const port_entry &entry);
// The identifier text of a module: its 11 bytes, up to the first zero byte.
QString moduleId(const module_entry &entry);

} // namespace dcrelay
