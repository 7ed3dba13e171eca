// Google Benchmark figures of the driver's work, on host services that do
// nothing. Standard output goes to a null stream inside every benchmark, so
// the device's lines ("rvSize is", the control-code line) are formatted but
// never written to a terminal.
#include <stdexcept>
#include <vector>

#include <benchmark/benchmark.h>
#include <boost/date_time/posix_time/posix_time_types.hpp>

#include "bench/bench_setup.h"
#include "device/control_codes.h"
#include "device/qk52v_dr_provider.h"

namespace {

using bench::BenchDevice;
using bench::ConfiguredDevice;
using test_support::QuietOutput;

using control_code::kDocumentText;

// A full cycle: RefreshStatus, six replies, completion with a rebuilt
// document and the mode's evaluation. Cycles alternate between calm and
// tripped values.
void Cycle(benchmark::State& state, int mode) {
    QuietOutput quiet;
    ConfiguredDevice configured(mode);
    const bench::Registers values[2] = {bench::CalmRegisters(), bench::TrippedRegisters()};
    std::size_t cycle = 0;
    while (state.KeepRunning()) {
        configured.device.ForgetDocument();
        bench::RunCycle(configured.device, configured.services, values[cycle++ % 2]);
    }
}

void BM_CycleModeOne(benchmark::State& state) {
    Cycle(state, 1);
}
BENCHMARK(BM_CycleModeOne);

void BM_CycleModeFive(benchmark::State& state) {
    Cycle(state, 5);
}
BENCHMARK(BM_CycleModeFive);

// The document build alone: each iteration moves the cycle time on by a
// second, so every call rebuilds.
void BM_GenJsonData(benchmark::State& state) {
    QuietOutput quiet;
    ConfiguredDevice configured(1);
    bench::RunCycle(configured.device, configured.services, bench::CalmRegisters());
    boost::posix_time::ptime time = configured.device.DataTime();
    while (state.KeepRunning()) {
        time += boost::posix_time::seconds(1);
        configured.device.SetDataTime(time);
        configured.device.GenJsonData();
    }
}
BENCHMARK(BM_GenJsonData);

// Code 801: the document as text, without a rebuild.
void BM_DocumentText(benchmark::State& state) {
    QuietOutput quiet;
    ConfiguredDevice configured(1);
    bench::RunCycle(configured.device, configured.services, bench::CalmRegisters());
    std::vector<char> text(1 << 16);
    while (state.KeepRunning()) {
        int length = 0;
        const int result = configured.device.DeviceIoControl(kDocumentText, nullptr, 0, text.data(),
                                                             static_cast<int>(text.size()), length);
        benchmark::DoNotOptimize(result);
    }
}
BENCHMARK(BM_DocumentText);

// The value query, which always answers by throwing.
void BM_ValueQuery(benchmark::State& state) {
    QuietOutput quiet;
    ConfiguredDevice configured(1);
    bench::RunCycle(configured.device, configured.services, bench::CalmRegisters());
    while (state.KeepRunning()) {
        try {
            benchmark::DoNotOptimize(configured.device.Get_Value(1, "环境温度"));
        } catch (const std::out_of_range& answer) {
            benchmark::DoNotOptimize(answer.what());
        }
    }
}
BENCHMARK(BM_ValueQuery);

void BM_CreateDestroy(benchmark::State& state) {
    const qk52v_drProvider provider;
    while (state.KeepRunning()) {
        // A const pointer: GCC's code for DoNotOptimize on a writable value
        // (an asm output with the alternatives memory or register) loses the
        // pointer in a build with AddressSanitizer.
        VDeviceInterface* const device = provider.create();
        benchmark::DoNotOptimize(device);
        delete device;
    }
}
BENCHMARK(BM_CreateDestroy);

// Configuration in mode 5 (mode 1 reads a file; its cost is the parser's).
void BM_ConfigureModeFive(benchmark::State& state) {
    QuietOutput quiet;
    const Json::Value settings = bench::ExampleSettings("settings-mode5.json");
    BenchDevice device;
    while (state.KeepRunning()) benchmark::DoNotOptimize(device.InitSetting(settings));
}
BENCHMARK(BM_ConfigureModeFive);

}  // namespace

BENCHMARK_MAIN();
