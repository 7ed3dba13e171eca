// A million cycle completions in one process, with the full mode-1 signal
// map and with the full mode-5 thresholds: the heap in use after the first
// thousand cycles must be all it ever needs. Wall and CPU time are printed,
// not judged here. QK_ENDURANCE_CYCLES overrides the count. The device's clock
// is the test's, a second a cycle from a fixed local time: what the heap holds
// depends on the length of the document's time text, so the warm-up crosses a
// new year's midnight and meets the longest and shortest texts the run gives.
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <iostream>

#include <gtest/gtest.h>

#include "device/qk52v_dr.h"
#include "tests/stress/cycle_services.h"
#include "tests/stress/full_maps.h"
#include "tests/stress/heap_usage.h"
#include "tests/support/quiet_output.h"

namespace {

constexpr unsigned long kWarmUpCycles = 1000;

unsigned long CycleCount() {
    const char* text = std::getenv("QK_ENDURANCE_CYCLES");
    const unsigned long cycles = text != nullptr ? std::strtoul(text, nullptr, 10) : 0;
    return cycles > kWarmUpCycles ? cycles : 1000000;
}

// Values that move every cycle, so alarms rise and fall and limits are crossed.
void Vary(stress::Registers& words, unsigned long cycle) {
    const auto volts = static_cast<std::uint32_t>(18000 + (cycle * 37) % 8000);  // 180 to 260 V
    words[7] = static_cast<std::uint16_t>(volts);                                // feed A, phase A
    words[81] = static_cast<std::uint16_t>(volts + 50);                          // feed B, phase A
    words[4245] = static_cast<std::uint16_t>(cycle % 600);                       // temperature
    words[4097] = static_cast<std::uint16_t>(cycle % 4);                         // feed A breaker
    words[4100] = static_cast<std::uint16_t>(cycle % 2);                         // feed B SPD
}

// 2027-12-31 23:50:00 local time.
std::time_t ClockStart() {
    std::tm parts{};
    parts.tm_year = 2027 - 1900;
    parts.tm_mon = 11;
    parts.tm_mday = 31;
    parts.tm_hour = 23;
    parts.tm_min = 50;
    parts.tm_isdst = -1;
    return std::mktime(&parts);
}

void RunMillion(const Json::Value& settings) {
    qk52v_dr device;
    const std::time_t clockStart = ClockStart();
    ASSERT_NE(clockStart, static_cast<std::time_t>(-1));
    std::time_t clock = clockStart;
    device.SetClock([&clock] { return clock; });
    stress::CycleServices services;
    services.queueRules = true;
    services.Attach(device);
    test_support::DiscardingBuffer discard;
    std::streambuf* old = std::cout.rdbuf(&discard);
    ASSERT_TRUE(device.InitSetting(settings));

    const unsigned long cycles = CycleCount();
    stress::Registers registers = stress::BaseRegisters();
    std::size_t heapAfterWarmUp = 0;
    const auto started = std::chrono::steady_clock::now();
    const std::clock_t cpuStarted = std::clock();
    for (unsigned long cycle = 1; cycle <= cycles; ++cycle) {
        clock = clockStart + static_cast<std::time_t>(cycle);
        Vary(registers, cycle);
        if (stress::RunCycle(device, services, registers) != 6) {
            std::cout.rdbuf(old);
            FAIL() << "cycle " << cycle << " did not take six reads";
        }
        if (cycle == kWarmUpCycles) heapAfterWarmUp = stress::HeapInUse();
    }
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    const double cpuSeconds = static_cast<double>(std::clock() - cpuStarted) / CLOCKS_PER_SEC;
    const std::size_t heapAtEnd = stress::HeapInUse();
    std::cout.rdbuf(old);

    std::cerr << cycles << " cycles in " << seconds << " s (" << cpuSeconds << " s of CPU, "
              << cycles / cpuSeconds << " per CPU second); heap in use after " << kWarmUpCycles
              << " cycles " << heapAfterWarmUp << " bytes, at the end " << heapAtEnd << " bytes; "
              << services.ThresholdChecks() << " threshold checks, " << services.AlarmChecks()
              << " alarm checks" << std::endl;
    EXPECT_EQ(services.Records(), cycles);
    EXPECT_EQ(services.Saves(), cycles);
    if (stress::HeapCountIsExact()) {
        EXPECT_LE(heapAtEnd, heapAfterWarmUp);
    }
}

TEST(Endurance, MillionCyclesWithTheFullModeOneMap) {
    stress::ScratchFolder folder;
    stress::InstallModeOneMap();
    RunMillion(stress::ModeOneSettings());
}

TEST(Endurance, MillionCyclesWithTheFullModeFiveThresholds) {
    RunMillion(stress::ModeFiveSettings());
}

}  // namespace
