// The bridge's data files: any bytes load without fault, whole records come back unchanged and
// the image written back is always the full table.
#include "bridge/tables.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

using namespace dcrelay;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char *>(data), qsizetype(size));
    auto tables = std::make_unique<BridgeTables>();
    portsFromBytes(*tables, bytes);
    modulesFromBytes(*tables, bytes);

    const QByteArray ports = portsToBytes(*tables);
    const QByteArray modules = modulesToBytes(*tables);
    if (ports.size() != 66 || modules.size() != 4623)
        std::abort();
    const qsizetype wholePorts = std::min<qsizetype>(size / 6, 11) * 6;
    const qsizetype wholeModules = std::min<qsizetype>(size / 23, 201) * 23;
    if (std::memcmp(ports.constData(), data, size_t(wholePorts)) != 0 ||
        std::memcmp(modules.constData(), data, size_t(wholeModules)) != 0)
        std::abort();
    for (int i = 0; i < kModuleCount; ++i)
        if (moduleId(tables->module_table[i]).size() > 11)
            std::abort();
    return 0;
}
