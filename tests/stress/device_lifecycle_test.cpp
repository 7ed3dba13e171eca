// A thousand devices created through the provider, configured, run and
// destroyed: each gives back all it took. Under LeakSanitizer (the
// sanitized build) the leak check runs right here; in a plain build the
// allocator's books must balance.
#include <cstddef>
#include <iostream>
#include <memory>
#include <stdexcept>
#include <vector>

#include <gtest/gtest.h>

#include "device/qk52v_dr.h"
#include "host/provider.h"
#include "tests/stress/cycle_services.h"
#include "tests/stress/full_maps.h"
#include "tests/stress/heap_usage.h"

#if defined(__SANITIZE_ADDRESS__)
#define QK_LEAK_CHECK 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define QK_LEAK_CHECK 1
#endif
#endif
#ifdef QK_LEAK_CHECK
#include <sanitizer/lsan_interface.h>
#endif

// The plug-in's entry point returns a C++ type: its host calls it from C++ only.
#ifdef __clang__
#pragma clang diagnostic push
#pragma clang diagnostic ignored "-Wreturn-type-c-linkage"
#endif
extern "C" ProviderList get_providers();
#ifdef __clang__
#pragma clang diagnostic pop
#endif

namespace {

void LiveOneDevice(const Provider& provider, unsigned int dataId) {
    std::unique_ptr<VDeviceInterface> device(provider.create());
    auto* modbus = dynamic_cast<SPModbus*>(device.get());
    ASSERT_NE(modbus, nullptr);
    stress::CycleServices services;
    services.Attach(*modbus);
    modbus->SetDataId(dataId);
    ASSERT_TRUE(modbus->InitSetting(stress::ModeOneSettings()));
    stress::Registers registers = stress::BaseRegisters();
    for (int cycle = 0; cycle < 3; ++cycle) {
        registers[4097] = static_cast<std::uint16_t>(cycle);  // feed A breaker
        ASSERT_EQ(stress::RunCycle(*modbus, services, registers), 6);
    }
    std::vector<char> text(1 << 16);
    int length = 0;
    ASSERT_EQ(modbus->DeviceIoControl(801, nullptr, 0, text.data(), static_cast<int>(text.size()),
                                      length),
              0);
    const unsigned short write[] = {100, 7};
    EXPECT_EQ(modbus->DeviceIoControl(206, write, sizeof write, nullptr, 0, length), 0);
    EXPECT_THROW(modbus->Get_Value(1, "any"), std::out_of_range);
    EXPECT_EQ(services.Records(), 3u);
    EXPECT_GT(services.AlarmChecks(), 0u);
}

TEST(DeviceLifecycle, AThousandDevicesGiveBackAllTheyTook) {
    stress::ScratchFolder folder;
    stress::InstallModeOneMap();
    std::streambuf* old = std::cout.rdbuf(nullptr);
    {
        const ProviderList providers = get_providers();
        ASSERT_EQ(providers.size(), 1u);
        LiveOneDevice(*providers[0], 0);  // first use fills the library's own caches
    }
    const std::size_t before = stress::HeapInUse();
    for (unsigned int dataId = 1; dataId <= 1000 && !HasFatalFailure(); ++dataId) {
        const ProviderList providers = get_providers();
        LiveOneDevice(*providers[0], dataId);
    }
    const std::size_t after = stress::HeapInUse();
    std::cout.rdbuf(old);
    std::cout.clear();
    std::cerr << "heap in use before " << before << " bytes, after 1000 devices " << after
              << " bytes" << std::endl;
    if (stress::HeapCountIsExact()) {
        EXPECT_LE(after, before);
    }
#ifdef QK_LEAK_CHECK
    EXPECT_EQ(__lsan_do_recoverable_leak_check(), 0);
#endif
}

}  // namespace
