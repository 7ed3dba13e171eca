/*
 * Checks the contract between the device plug-in and its host that goes beyond ordinary calls:
 * virtual-table positions, run-time type names, the state of a new object, and what the entry
 * point hands out. SlotOf turns a pointer to member into a table index, and the first test
 * compares those indexes with fixed numbers, so an inserted, removed or reordered virtual function
 * shows up there. Tests that follow the device's calls to its host attach RecordingServices to it
 * before acting and read the call log afterwards.
 */
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <typeinfo>

#include <gtest/gtest.h>

#include "device/qk52v_dr_provider.h"
#include "device_fixture.h"

// The plug-in's entry point returns a C++ type: its host calls it from C++ only.
#ifdef __clang__
#pragma clang diagnostic push
#pragma clang diagnostic ignored "-Wreturn-type-c-linkage"
#endif
// Declared by hand with C linkage, so the link looks for the plain symbol get_providers; a
// definition with C++ linkage would not satisfy it.
extern "C" ProviderList get_providers();
#ifdef __clang__
#pragma clang diagnostic pop
#endif

namespace {

// Virtual-table slot of a virtual member function, read from the Itanium C++
// ABI representation of a pointer to member (ARM keeps the virtual flag in the
// adjustment, other targets in the pointer).
template <typename MemberFunction>
long SlotOf(MemberFunction function) {
    struct Representation {
        std::uintptr_t ptr;
        std::ptrdiff_t adj;
    } rep;
    static_assert(sizeof(MemberFunction) == sizeof(Representation), "Itanium pointer to member");
    // Copies the bytes because no cast turns a pointer to member into integers; the size check
    // above keeps the copy within both objects.
    std::memcpy(&rep, &function, sizeof rep);
#if defined(__arm__)
    // Here ptr is the plain byte offset into the table: with 4-byte pointers, offset 20 gives slot
    // 5. A non-virtual function yields -1, which no expected slot equals.
    return (rep.adj & 1) != 0 ? static_cast<long>(rep.ptr / sizeof(void*)) : -1;
#else
    // Here ptr is the byte offset plus one, so the one comes off before dividing: with 8-byte
    // pointers, slot 5 is stored as 41, and (41 - 1) / 8 = 5.
    return (rep.ptr & 1) != 0 ? static_cast<long>((rep.ptr - 1) / sizeof(void*)) : -1;
#endif
}

using D = qk52v_dr;

}  // namespace

TEST(DeviceObject, VirtualOperationsSitInTheSlotsAHostExpects) {
    struct Slot {
        const char* name;
        long actual;
        long expected;
    };
    // The expected numbers are the contract, so a new virtual function belongs after the last
    // entry. The two LoadFromCache overloads need the casts, since the bare name does not say
    // which one is meant.
    const Slot slots[] = {
        {"Get_Value", SlotOf(&D::Get_Value), 0},
        {"LoadFromCache(string)",
         SlotOf(static_cast<bool (D::*)(const std::string&)>(&D::LoadFromCache)), 1},
        {"LoadFromCache(bytes)",
         SlotOf(static_cast<bool (D::*)(const unsigned char*, int)>(&D::LoadFromCache)), 2},
        {"DataId", SlotOf(&D::DataId), 3},
        {"DeviceType", SlotOf(&D::DeviceType), 4},
        {"DeviceIoControl", SlotOf(&D::DeviceIoControl), 5},
        {"RoundDone", SlotOf(&D::RoundDone), 6},
        {"UseControllerDb", SlotOf(&D::UseControllerDb), 7},
        // slots 8 and 9: complete and deleting destructor
        {"Reset", SlotOf(&D::Reset), 10},
        {"InitV", SlotOf(&D::InitV), 11},
        {"Init", SlotOf(&D::Init), 12},
        {"InitSetting", SlotOf(&D::InitSetting), 13},
        {"IsSupportDevice", SlotOf(&D::IsSupportDevice), 14},
        {"GetChildVDevice", SlotOf(&D::GetChildVDevice), 15},
        {"GetAllChildVDevices", SlotOf(&D::GetAllChildVDevices), 16},
        {"SendSP", SlotOf(&D::SendSP), 17},
        {"SendDelayData", SlotOf(&D::SendDelayData), 18},
        {"SendDoData", SlotOf(&D::SendDoData), 19},
        {"ReadDi", SlotOf(&D::ReadDi), 20},
        {"ReadAi", SlotOf(&D::ReadAi), 21},
        {"Get_SP_Value", SlotOf(&D::Get_SP_Value), 22},
        {"RefreshStatus", SlotOf(&D::RefreshStatus), 23},
        {"process", SlotOf(&D::process), 24},
        {"IsProcessing", SlotOf(&D::IsProcessing), 25},
        {"IsStalled", SlotOf(&D::IsStalled), 26},
        {"SendData", SlotOf(&D::SendData), 27},
        {"SendParityData", SlotOf(&D::SendParityData), 28},
        {"OpenPort", SlotOf(&D::OpenPort), 29},
        {"ClosePort", SlotOf(&D::ClosePort), 30},
        {"process_payload", SlotOf(&D::process_payload), 31},
        {"on_error", SlotOf(&D::on_error), 32},
        {"RunCheckThreshold", SlotOf(&D::RunCheckThreshold), 33},
        {"GenJsonData", SlotOf(&D::GenJsonData), 34},
    };
    // EXPECT lets the loop go on after a mismatch, so one shifted function lists all the slots
    // that moved with it.
    for (const Slot& slot : slots) EXPECT_EQ(slot.actual, slot.expected) << slot.name;
    // A class derived from the device puts its first new operation in the slot
    // after the device's last: the table ends with GenJsonData.
    struct Extended : D {
        virtual void Appended() {}
    };
    EXPECT_EQ(SlotOf(&Extended::Appended), 35) << "no slot after GenJsonData";
    EXPECT_EQ(SlotOf(&Provider::create), 2) << "provider: two destructors, then create";
}

TEST(DeviceObject, ClassChainCarriesTheHostsTypeNames) {
    TestableDevice device;
    // Going through the base pointer makes the casts below real run-time downcasts, which depend
    // on the type information of each class in the chain.
    VDeviceInterface* base = &device;
    EXPECT_NE(dynamic_cast<SPModbus*>(base), nullptr);
    EXPECT_NE(dynamic_cast<SMDSPDevice*>(base), nullptr);
    EXPECT_NE(dynamic_cast<SMDVDevice*>(base), nullptr);
    EXPECT_NE(dynamic_cast<qk52v_dr*>(base), nullptr);
    // In the Itanium ABI a class name at global scope is its length followed by the name, so
    // moving the class into a namespace or renaming it changes this text.
    EXPECT_STREQ(typeid(qk52v_dr).name(), "8qk52v_dr");
    EXPECT_STREQ(typeid(qk52v_drProvider).name(), "16qk52v_drProvider");
}

TEST(DeviceObject, NewDeviceHoldsTheDefaults) {
    TestableDevice device;
    EXPECT_EQ(device.DeviceType(), "qk52v_dr");
    EXPECT_EQ(device.b_mode_, 1);
    // An outcome of -1 also stands for a write still waiting for its answer, so a device that has
    // written nothing looks the same as one that is waiting.
    EXPECT_EQ(device.WriteResult(), -1);
    EXPECT_TRUE(device.jsonData_.isNull());
    EXPECT_TRUE(device.jsonDataTime_.is_not_a_date_time());
    EXPECT_TRUE(device.aiSignalIdMap_.empty());
    EXPECT_TRUE(device.alarmSignalIdMap_.empty());
    EXPECT_TRUE(device.upThresholdMap_.empty() && device.up2ThresholdMap_.empty() &&
                device.lowThresholdMap_.empty() && device.low2ThresholdMap_.empty());
    EXPECT_EQ(device.BaudRate(), 9600);
    EXPECT_EQ(device.SlaveAddr(), 1);
    EXPECT_FALSE(device.DataReady());
    // ASSERT ends the test at the first byte that is not zero and names its offset, instead of
    // reporting up to 221 failures.
    for (std::size_t i = 0; i < 221; ++i) ASSERT_EQ(device.RecordBytes()[i], 0) << "byte " << i;
    EXPECT_EQ(device.GetChildVDevice(0), nullptr);
    EXPECT_EQ(device.GetChildVDevice(7), nullptr);
    EXPECT_TRUE(device.GetAllChildVDevices().empty());
}

TEST(DeviceObject, OnErrorPrintsTheHostLineAndDoesNotAdvanceTheChain) {
    TestableDevice device;
    host::RecordingServices services;
    services.Attach(device);
    // Issues the first read of the chain, which sets tag 11. It runs before the capture starts, so
    // nothing it prints mixes with the line compared below.
    device.RefreshStatus();
    testing::internal::CaptureStdout();
    EXPECT_EQ(device.on_error(), 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "SPModbus get error\n");
    // The tag and the single read show that the chain stays at its first step: an error neither
    // repeats the request nor moves on to the next one.
    EXPECT_EQ(device.requestTag_, 11);
    EXPECT_EQ(services.Named("read").size(), 1u);
}

TEST(Provider, EveryCallYieldsOneFreshProviderWhoseDevicesAreIndependent) {
    ProviderList first = get_providers();
    ProviderList second = get_providers();
    ASSERT_EQ(first.size(), 1u);
    ASSERT_EQ(second.size(), 1u);
    EXPECT_NE(first[0], second[0]);
    // The list holds the sole reference, so the provider goes away with the list and no shared
    // copy lives on inside the plug-in.
    EXPECT_EQ(first[0].use_count(), 1);

    // create returns a raw pointer that the caller owns; deleting it through VDeviceInterface
    // relies on the virtual destructor.
    std::unique_ptr<VDeviceInterface> a(first[0]->create());
    std::unique_ptr<VDeviceInterface> b(first[0]->create());
    ASSERT_NE(a, nullptr);
    ASSERT_NE(a.get(), b.get());
    a->SetDataId(3);
    EXPECT_EQ(a->DataId(), 3u);
    EXPECT_EQ(b->DataId(), 0u);
    EXPECT_EQ(b->DeviceType(), "qk52v_dr");
    // Destroying one device must leave its sibling usable, which would fail if the two shared
    // state owned by either.
    a.reset();
    EXPECT_EQ(b->DeviceType(), "qk52v_dr");
}

TEST(Settings, InitSettingStampsTheDataIdAndConfiguresTheHostBaseLast) {
    TestableDevice device;
    host::RecordingServices services;
    services.Attach(device);
    device.SetDataId(0x01020304);
    // Makes the host's InitSetting report failure. The device passes that result on, yet the data
    // id is already in the record.
    services.initSettingResult = false;
    CoutCapture quiet;
    EXPECT_FALSE(device.InitSetting(Json::Value(Json::objectValue)));
    // The data id fills the first four bytes of the record with the low byte first: 0x01020304
    // becomes 04 03 02 01.
    const std::uint8_t expected[] = {0x04, 0x03, 0x02, 0x01};
    EXPECT_EQ(std::memcmp(device.RecordBytes(), expected, 4), 0);
    ASSERT_FALSE(services.Calls().empty());
    EXPECT_EQ(services.Calls().back().event, "InitSetting");
}
