// Saving the bridge tables and the settings: the temporary-file-and-rename save (with its sync to
// disk) beside a plain rewrite in place of the same bytes, which is what it replaced.
#include "bridge/tables.h"
#include "common/settings.h"

#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>

#include <memory>

using namespace dcrelay;

namespace {

void BM_SaveModules(benchmark::State &state)
{
    QTemporaryDir dir;
    auto t = std::make_unique<BridgeTables>();
    for (auto _ : state)
        benchmark::DoNotOptimize(saveModules(*t, dir.path()));
}

void BM_SavePorts(benchmark::State &state)
{
    QTemporaryDir dir;
    auto t = std::make_unique<BridgeTables>();
    for (auto _ : state)
        benchmark::DoNotOptimize(savePorts(*t, dir.path()));
}

// Baseline: the same 4623 bytes written over the old file in place, no sync.
void BM_ModulesInPlaceBaseline(benchmark::State &state)
{
    QTemporaryDir dir;
    auto t = std::make_unique<BridgeTables>();
    const QByteArray bytes = modulesToBytes(*t);
    for (auto _ : state) {
        QFile file(dir.filePath(kModulesFile));
        file.open(QIODevice::ReadWrite);
        benchmark::DoNotOptimize(file.write(bytes));
    }
}

void BM_LoadTables(benchmark::State &state)
{
    QTemporaryDir dir;
    auto t = std::make_unique<BridgeTables>();
    savePorts(*t, dir.path());
    saveModules(*t, dir.path());
    for (auto _ : state)
        loadTables(*t, dir.path());
}

// The settings dialog's OK: five keys, each a whole-file save.
void BM_SettingsOk(benchmark::State &state)
{
    QTemporaryDir dir, config;
    qputenv("XDG_CONFIG_HOME", config.path().toUtf8());
    SettingsForm form;
    form.ip = "192.168.1.9";
    form.port = "5002";
    form.loginTI = "3";
    form.refreshTI = "30";
    for (auto _ : state)
        benchmark::DoNotOptimize(saveSettingsForm(dir.path(), form));
}

BENCHMARK(BM_SavePorts)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SaveModules)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ModulesInPlaceBaseline)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_LoadTables)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SettingsOk)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
