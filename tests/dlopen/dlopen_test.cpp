// Loads qk52v_dr.so the way a host does: dlopen, get_providers, create, and
// everything else through the virtual operations of the host classes.
#include <dlfcn.h>

#include <cstdint>
#include <memory>
#include <string>
#include <typeinfo>
#include <vector>

#include <gtest/gtest.h>
#include <json/reader.h>

#include "host/provider.h"
#include "host/sp_modbus.h"
#include "tests/support/recording_services.h"

namespace {

// Owns the library handle for the length of a test. Whatever came out of the plug-in must be
// destroyed before this object, because its destructor and virtual table code are unmapped once
// dlclose drops the last reference. Copying is disabled so that the handle is closed once.
class LoadedPlugin {
public:
    // RTLD_NOW resolves every function symbol at load, so one the host fails to export shows up as
    // a null handle and not in the middle of a cycle.
    LoadedPlugin() : handle_(dlopen(QK_PLUGIN_PATH, RTLD_NOW | RTLD_LOCAL)) {}
    ~LoadedPlugin() {
        if (handle_ != nullptr) dlclose(handle_);
    }
    LoadedPlugin(const LoadedPlugin&) = delete;
    LoadedPlugin& operator=(const LoadedPlugin&) = delete;
    void* handle() const { return handle_; }
    GetProvidersFunction GetProviders() const {
        return reinterpret_cast<GetProvidersFunction>(dlsym(handle_, kGetProvidersSymbol));
    }

private:
    void* handle_;
};

// create returns a raw pointer that the caller owns; the virtual destructor leads the delete into
// the plug-in's class.
struct DeviceDeleter {
    void operator()(VDeviceInterface* device) const { delete device; }
};
using DevicePtr = std::unique_ptr<VDeviceInterface, DeviceDeleter>;

// Register words of a cycle by address; the reads are answered from here.
std::vector<std::uint16_t> Registers() {
    // Covers addresses 0 to 4250, and those not set below read as zero.
    std::vector<std::uint16_t> words(4251, 0);
    words[5] = 5000;    // feed A frequency, low word
    words[7] = 23050;   // feed A phase A voltage, low word
    words[4097] = 3;    // feed A breaker open
    words[4245] = 253;  // temperature
    return words;
}

// RefreshStatus has to issue the first read, and each delivered reply the next one, so the last
// recorded call is the read to answer. Its arguments are the start address and the count, which
// select the slice of the register image. Six replies complete a cycle.
void RunCycle(SPModbus& device, host::RecordingServices& services) {
    const auto registers = Registers();
    device.RefreshStatus();
    for (int reply = 0; reply < 6; ++reply) {
        const auto& read = services.Calls().back();
        ASSERT_EQ(read.event, "read");
        device.DeliverReply(registers.data() + read.args[0].asInt(),
                            static_cast<std::size_t>(read.args[1].asInt()));
    }
}

}  // namespace

TEST(PluginLoadedWithDlopen, CreatesDevicesThatCompleteACycleAndServeTheDocument) {
    LoadedPlugin plugin;
    ASSERT_NE(plugin.handle(), nullptr) << dlerror();
    GetProvidersFunction getProviders = plugin.GetProviders();
    ASSERT_NE(getProviders, nullptr);
    {
        // Each call must build its own provider, not hand out a shared one.
        ProviderList first = getProviders();
        ProviderList second = getProviders();
        ASSERT_EQ(first.size(), 1u);
        ASSERT_EQ(second.size(), 1u);
        EXPECT_NE(first[0].get(), second[0].get());
        const Provider& provider = *first[0];
        // The mangled name begins with its length: qk52v_drProvider has 16 characters.
        EXPECT_STREQ(typeid(provider).name(), "16qk52v_drProvider");
        // This cast crosses the library boundary, so it also checks that plug-in and host agree on
        // the type information.
        EXPECT_NE(dynamic_cast<SMDSPDeviceProvider*>(first[0].get()), nullptr);

        DevicePtr one(first[0]->create());
        DevicePtr two(first[0]->create());
        ASSERT_NE(one, nullptr);
        ASSERT_NE(one.get(), two.get());
        EXPECT_EQ(one->DeviceType(), "qk52v_dr");

        auto* modbus = dynamic_cast<SPModbus*>(one.get());
        ASSERT_NE(modbus, nullptr);
        host::RecordingServices services;
        // Attached before the cycle, since a request without a transport is dropped silently and
        // RunCycle would find no read to answer.
        services.Attach(*modbus);
        modbus->SetDataId(4711);
        ASSERT_TRUE(modbus->InitSetting(Json::Value(Json::objectValue)));

        RunCycle(*modbus, services);
        const auto sent = services.Named("SendSP");
        ASSERT_EQ(sent.size(), 1u);
        ASSERT_EQ(sent[0].bytes.size(), 221u);
        // The record starts with the data id, low byte first: 4711 is 103 + 18 * 256.
        EXPECT_EQ(sent[0].bytes[0] | sent[0].bytes[1] << 8, 4711);
        EXPECT_EQ(sent[0].args[0].asInt(), 5156);

        std::vector<char> text(1 << 16);
        int outLen = 0;
        ASSERT_EQ(one->DeviceIoControl(801, nullptr, 0, text.data(), static_cast<int>(text.size()),
                                       outLen),
                  0);
        Json::Value document;
        // Parses exactly outLen characters, so the reply needs no terminating zero.
        ASSERT_TRUE(Json::Reader().parse(std::string(text.data(), static_cast<std::size_t>(outLen)),
                                         document));
        // The raw words arrive scaled by 0.01: 5000 becomes 50.0 and 23050 becomes 230.5.
        EXPECT_DOUBLE_EQ(document["A路进线-电压线频率"].asDouble(), 50.0);
        EXPECT_DOUBLE_EQ(document["A路进线-A相电压"].asDouble(), 230.5);
        // The breaker word 3 must appear both as state text and as an entry in the alert list.
        EXPECT_EQ(document["A路进线总开关状态"].asString(), "分闸");
        EXPECT_TRUE(document["AlertArray"]["A路进线总开关分闸"].asBool());

        // The second device is independent: it has not polled anything.
        EXPECT_THROW(two->Get_Value(0, "x"), std::out_of_range);
        EXPECT_EQ(services.Named("SendSP").size(), 1u);
    }
}
