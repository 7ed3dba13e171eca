// Heap that one configured device holds after its first cycle, and the
// allocations of a steady cycle.
//   qk52v_device_heap          prints "NAME VALUE" lines
// Bytes are the C library's own count of heap in use (mallinfo2: block
// sizes with their headers, the way the target's allocator will hold them),
// exact once the allocator's per-thread caches are off, so the program runs
// only with GLIBC_TUNABLES=glibc.malloc.tcache_count=0. Allocations are counted by wrapping malloc,
// which operator new, jsoncpp and yaml-cpp all come down to. Library state that lives as long as
// the process (stream buffers, the time zone, parser tables) is set up by a first device that is
// run and destroyed before counting starts.
#include <malloc.h>

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <memory>
#include <sstream>

#include "bench/bench_setup.h"

// The C library's own allocator, under the names it exports for wrappers.
// NOLINTBEGIN(bugprone-reserved-identifier)
extern "C" {
void* __libc_malloc(std::size_t size);
void* __libc_calloc(std::size_t count, std::size_t size);
void* __libc_realloc(void* block, std::size_t size);
void __libc_free(void* block);
}
// NOLINTEND(bugprone-reserved-identifier)

namespace {

std::size_t g_allocations = 0;

}  // namespace

extern "C" {
void* malloc(std::size_t size) {
    ++g_allocations;
    return __libc_malloc(size);
}
void* calloc(std::size_t count, std::size_t size) {
    ++g_allocations;
    return __libc_calloc(count, size);
}
void* realloc(void* block, std::size_t size) {
    ++g_allocations;
    return __libc_realloc(block, size);
}
void free(void* block) {
    __libc_free(block);
}
}

namespace {

constexpr const char* kExactHeap = "glibc.malloc.tcache_count=0";

std::size_t HeapInUse() {
    const struct mallinfo2 info = mallinfo2();
    return info.uordblks + info.hblkhd;
}

// Collected while standard output is quiet, printed afterwards.
std::ostringstream g_report;

void Report(const char* what, int mode, std::size_t value) {
    g_report << what << "_mode" << mode << " " << value << "\n";
}

// The driver's heap: the device object, its configuration and its first
// document. The host's report settings live in the host's base of the device
// and are counted apart.
void Measure(int mode) {
    const bench::Registers values[2] = {bench::CalmRegisters(), bench::TrippedRegisters()};
    {  // the process's one-time state
        bench::ConfiguredDevice warmUp(mode);
        for (int cycle = 0; cycle < 3; ++cycle) {
            warmUp.device.ForgetDocument();
            bench::RunCycle(warmUp.device, warmUp.services, values[cycle % 2]);
        }
    }
    bench::NullServices services;
    std::size_t mark = HeapInUse();
    auto device = std::make_unique<bench::BenchDevice>();
    const std::size_t object = HeapInUse() - mark;
    services.Attach(*device);
    device->SetDataId(17);
    mark = HeapInUse();
    bench::Configure(*device, mode);
    const std::size_t configuration = HeapInUse() - mark;
    mark = HeapInUse();
    if (mode == 1) bench::AddReportSettings(*device);
    const std::size_t reportSettings = HeapInUse() - mark;
    mark = HeapInUse();
    bench::RunCycle(*device, services, values[0]);
    const std::size_t document = HeapInUse() - mark;

    // A second cycle with the other values settles every member; then count.
    device->ForgetDocument();
    bench::RunCycle(*device, services, values[1]);
    constexpr int kCounted = 10;
    const std::size_t startBytes = HeapInUse();
    const std::size_t startAllocations = g_allocations;
    for (int cycle = 0; cycle < kCounted; ++cycle) {
        device->ForgetDocument();
        bench::RunCycle(*device, services, values[cycle % 2]);
    }
    const std::size_t allocations = g_allocations - startAllocations;
    const std::size_t growth = HeapInUse() - startBytes;
    Report("heap_bytes", mode, object + configuration + document);
    Report("heap_bytes_object", mode, object);
    Report("heap_bytes_configuration", mode, configuration);
    Report("heap_bytes_document", mode, document);
    Report("heap_bytes_host_report_settings", mode, reportSettings);
    Report("allocations_per_cycle", mode, allocations / kCounted);
    Report("heap_growth_per_cycle", mode, growth / kCounted);
}

}  // namespace

int main() {
    const char* tunables = std::getenv("GLIBC_TUNABLES");
    if (tunables == nullptr || std::strstr(tunables, kExactHeap) == nullptr) {
        std::cerr << "qk52v_device_heap: run with GLIBC_TUNABLES=" << kExactHeap
                  << ", or blocks in the allocator's caches count as in use" << std::endl;
        return 2;
    }
    {
        test_support::QuietOutput quiet;
        Measure(1);
        Measure(5);
    }
    std::cout << g_report.str() << std::flush;
    return 0;
}
