/*
 * Builds register images and configured devices for the measurements to run on. Three functions
 * each turn two sets of feed values into one image of register words through MakeRegisters.
 * Configure loads the example settings into a device, and RunCycle then hands it six pieces of an
 * image, each at the start and count that the services ask for. ConfiguredDevice ties this
 * together in a fixed order: services, data id, settings, and in mode 1 the report settings, which
 * are keyed by the ids of the signal map.
 */
#include "bench/bench_setup.h"

#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <mutex>
#include <stdexcept>

#include <json/reader.h>

namespace bench {

namespace fs = std::filesystem;

namespace {

// Feed blocks start at these registers; two registers per quantity.
constexpr std::size_t kFeedA = 4;
constexpr std::size_t kFeedB = 74;
constexpr std::size_t kStatusWords = 4093;  // then a gap at 4094, then 4095..4100
constexpr std::size_t kClimate = 4245;

// The high word goes to the lower address, and negative values keep their two's complement bits:
// -4500 is 0xFFFFEE6C, stored as 0xFFFF and then 0xEE6C. An address past the end throws, because
// of at().
void Set32(Registers& words, std::size_t address, std::int32_t value) {
    const auto bits = static_cast<std::uint32_t>(value);
    words.at(address) = static_cast<std::uint16_t>(bits >> 16);
    words.at(address + 1) = static_cast<std::uint16_t>(bits & 0xFFFF);
}

// Frequency, three phase voltages, three line voltages, three currents (all
// times 100), four active and four reactive powers, four power factors (times
// 10000), in register order.
struct FeedValues {
    std::int32_t frequency;
    std::int32_t phaseVoltage;
    std::int32_t lineVoltage;
    std::int32_t current;
    std::int32_t activePower;
    std::int32_t reactivePower;
    std::int32_t powerFactor;
};

// Members of a group count up from the group's base value, so that phases can be told apart: a
// phase voltage of 23010 becomes 23010, 23011 and 23012. The 22 quantities take 44 registers, so
// base 4 fills 4 to 47 and base 74 fills 74 to 117.
void SetFeed(Registers& words, std::size_t base, const FeedValues& feed) {
    std::size_t at = base;
    auto put = [&](std::int32_t value, int count) {
        // `at` carries on from one call of put to the next, so the order of the calls below is the
        // register layout.
        for (int i = 0; i < count; ++i, at += 2) Set32(words, at, value + i);
    };
    put(feed.frequency, 1);
    put(feed.phaseVoltage, 3);
    put(feed.lineVoltage, 3);
    put(feed.current, 3);
    put(feed.activePower, 4);
    put(feed.reactivePower, 4);
    put(feed.powerFactor, 4);
}

Registers MakeRegisters(const FeedValues& a, const FeedValues& b, std::uint16_t temperature,
                        std::uint16_t humidity, std::uint16_t unbalance, std::uint16_t status) {
    // The last word written is kClimate + 5 = 4250, hence 4251 words; whatever is not set below
    // stays zero.
    Registers words(4251, 0);
    words[0] = 0x5201;  // hardware code, software version, serial number
    words[1] = 0x0103;
    words[2] = 0x1234;
    words[3] = 0x5678;
    SetFeed(words, kFeedA, a);
    SetFeed(words, kFeedB, b);
    words[kClimate] = temperature;
    words[kClimate + 1] = humidity;
    for (std::size_t i = 2; i < 6; ++i) words[kClimate + i] = unbalance;
    words[kStatusWords] = status;
    for (std::size_t at = kStatusWords + 2; at <= kStatusWords + 7; ++at) words[at] = status;
    return words;
}

// A fresh working directory holding the example signal map under ./ini/,
// current while it lives.
class ExampleWorkdir {
public:
    ExampleWorkdir() : previous_(fs::current_path()) {
        // A writable array, because mkdtemp replaces the X's in place.
        char name[] = "/tmp/qk52v-bench-XXXXXX";
        if (mkdtemp(name) == nullptr) throw std::runtime_error("cannot make a working directory");
        folder_ = name;
        fs::create_directories(folder_ / "ini");
        fs::copy_file(fs::path(QK_EXAMPLES_DIR) / "ini" / "qk52v_dr.yaml",
                      folder_ / "ini" / "qk52v_dr.yaml");
        fs::current_path(folder_);
    }
    // Leaves the folder before deleting it. The error_code overloads keep a failed step from
    // throwing out of the destructor.
    ~ExampleWorkdir() {
        std::error_code ignored;
        fs::current_path(previous_, ignored);
        fs::remove_all(folder_, ignored);
    }
    // A copy would restore the directory and delete the folder a second time.
    ExampleWorkdir(const ExampleWorkdir&) = delete;
    ExampleWorkdir& operator=(const ExampleWorkdir&) = delete;

private:
    fs::path previous_;
    fs::path folder_;
};

}  // namespace

void AddReportSettings(BenchDevice& device) {
    SMDVDevice::BAOSetting setting;
    setting.absEnabled = true;
    setting.absThreshold = 1.0f;
    setting.percentEnabled = true;
    setting.percentThreshold = 5.0f;
    setting.periodEnabled = true;
    setting.periodMinutes = 15.0f;
    setting.lastReportTime = static_cast<std::uint32_t>(std::time(nullptr));
    for (const std::string& id : device.SignalIds()) device.AoSettings()[id] = setting;
}

void BenchDevice::ForgetDocument() {
    std::lock_guard<std::mutex> lock(jsonMutex_);
    // A default ptime is not_a_date_time, which equals no real cycle time.
    jsonDataTime_ = boost::posix_time::ptime();
}

std::vector<std::string> BenchDevice::SignalIds() const {
    std::vector<std::string> ids;
    for (const auto& signal : aiSignalIdMap_) ids.push_back(signal.second.first);
    return ids;
}

Registers CalmRegisters() {
    const FeedValues a{5000, 23010, 39850, 5120, 11500, 2100, 9850};
    const FeedValues b{4998, 22960, 39790, 4870, 10800, 1900, 9810};
    return MakeRegisters(a, b, 253, 456, 123, 0);
}

Registers TrippedRegisters() {
    // Negative powers and power factors take the sign through both register words.
    const FeedValues a{5062, 25510, 44020, 10530, -4500, -2400, -9020};
    const FeedValues b{4940, 18500, 32010, 40, -3900, -2100, -8890};
    return MakeRegisters(a, b, 462, 618, 345, 1);
}

Registers DriftedRegisters() {
    const FeedValues a{5003, 23080, 39910, 5190, 11620, 2160, 9870};
    const FeedValues b{4995, 22900, 39700, 4810, 10710, 1880, 9790};
    return MakeRegisters(a, b, 258, 449, 131, 0);
}

Json::Value ExampleSettings(const std::string& name) {
    std::ifstream file(fs::path(QK_EXAMPLES_DIR) / name);
    Json::Value settings;
    if (!file || !Json::Reader().parse(file, settings, false)) {
        throw std::runtime_error("cannot read example settings " + name);
    }
    return settings;
}

void Configure(BenchDevice& device, int mode) {
    test_support::QuietOutput quiet;
    const Json::Value settings = ExampleSettings("settings-mode" + std::to_string(mode) + ".json");
    if (mode == 1) {
        // The working directory belongs to the whole process, so it is switched just for this
        // call; relative paths elsewhere keep their meaning.
        ExampleWorkdir workdir;
        device.InitSetting(settings);
    } else {
        device.InitSetting(settings);
    }
}

ConfiguredDevice::ConfiguredDevice(int mode) {
    services.Attach(device);
    device.SetDataId(17);
    Configure(device, mode);
    if (mode == 1) AddReportSettings(device);
}

void RunCycle(BenchDevice& device, NullServices& services, const Registers& registers) {
    device.RefreshStatus();
    for (int reply = 0; reply < 6; ++reply) {
        // The range is asked for again before each reply, as it may differ from the last one.
        // Nothing here checks it: start plus count must stay within the image.
        device.DeliverReply(registers.data() + services.ReadStart(),
                            static_cast<std::size_t>(services.ReadCount()));
    }
}

}  // namespace bench
