/*
 * Supplies the settings and the signal map for long runs, preferring example files and generating
 * the rest. Generated versions take their signal names from a device run for one cycle, so they
 * follow the document the device really produces. The map goes to a relative path, so a
 * ScratchFolder has to exist before InstallModeOneMap is called.
 */
#include "tests/stress/full_maps.h"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <stdexcept>
#include <vector>

#include <json/reader.h>

#include "device/qk52v_dr.h"
#include "tests/stress/cycle_services.h"

namespace stress {

namespace fs = std::filesystem;

namespace {

const char* const kAlarms[] = {
    "A路进线防雷器开关告警", "B路进线防雷器开关告警", "系统总告警",
    "A路进线总开关告警",     "A路进线总开关分闸",     "A路进线防雷器告警",
    "B路进线总开关告警",     "B路进线总开关分闸",     "B路进线防雷器告警"};

fs::path Example(const char* name) {
    return fs::path(QK_EXAMPLES_DIR) / name;
}

// The numeric members of a document of one cycle, in key order.
std::vector<std::string> NumericSignals() {
    qk52v_dr device;
    CycleServices services;
    services.Attach(device);
    // Without a buffer cout drops whatever the device prints; the old one goes back before the
    // names are read.
    std::streambuf* old = std::cout.rdbuf(nullptr);
    RunCycle(device, services, BaseRegisters());
    std::vector<char> text(1 << 16);
    int length = 0;
    device.DeviceIoControl(801, nullptr, 0, text.data(), static_cast<int>(text.size()), length);
    std::cout.rdbuf(old);
    std::cout.clear();
    Json::Value document;
    Json::Reader().parse(text.data(), text.data() + length, document, false);
    std::vector<std::string> names;
    for (const std::string& name : document.getMemberNames()) {
        if (document[name].isNumeric()) names.push_back(name);
    }
    return names;
}

std::string IdOf(int number) {
    // The leading zero makes it text: number 1 gives 52100010 and so "052100010".
    return std::to_string(52100000 + 10 * number).insert(0, "0");
}

std::string GeneratedModeOneMap() {
    std::ostringstream text;
    text << "[AI]\n";
    int number = 0;
    for (const std::string& signal : NumericSignals()) {
        text << signal << "=" << IdOf(++number) << "," << signal << "\n";
    }
    text << "[ALARM]\n";
    // The numbering runs on from the signals, so no ID occurs twice: after 40 signals the first
    // alarm is number 41, "052100410".
    for (const char* alarm : kAlarms) text << alarm << "=" << IdOf(++number) << "\n";
    return text.str();
}

Json::Value GeneratedModeFiveSettings() {
    Json::Value settings = ModeOneSettings();
    settings["appSetting"]["b_mode"] = "5";
    int number = 0;
    for (const std::string& signal : NumericSignals()) {
        // Indexing creates the entry, and the reference lets the lines below fill it in place.
        Json::Value& entry = settings["thresholdSetting"][signal];
        entry["ID"] = IdOf(++number);
        entry["SignalName"] = signal;
        // The prefix forms the keys, such as Up2Value. Each ReconverValue lies inside its limit,
        // 900 under 1000 and 20 over 10, which leaves a gap between the two.
        for (const char* kind : {"Up", "Up2"}) {
            entry[std::string(kind) + "Value"] = "1000";
            entry[std::string(kind) + "ReconverValue"] = "900";
            entry[std::string(kind) + "AlarmLevel"] = "2";
        }
        for (const char* kind : {"Low", "Low2"}) {
            entry[std::string(kind) + "Value"] = "10";
            entry[std::string(kind) + "ReconverValue"] = "20";
            entry[std::string(kind) + "AlarmLevel"] = "3";
        }
    }
    return settings;
}

}  // namespace

ScratchFolder::ScratchFolder() : previous_(fs::current_path().string()) {
    // A writable array, because mkdtemp replaces the X characters in place.
    char name[] = "/tmp/qk52v-stress-XXXXXX";
    if (mkdtemp(name) == nullptr || chdir(name) != 0) {
        throw std::runtime_error("cannot make a scratch folder");
    }
    folder_ = name;
}

ScratchFolder::~ScratchFolder() {
    // Leave the folder before removing it. A destructor should not throw, and going on in the
    // wrong directory would mislead later tests, hence the abort.
    if (chdir(previous_.c_str()) != 0) std::abort();
    std::error_code ignored;
    fs::remove_all(folder_, ignored);
}

void InstallModeOneMap() {
    fs::create_directories("ini");
    const fs::path example = Example("ini/qk52v_dr.ini");
    if (fs::exists(example)) {
        fs::copy_file(example, "ini/qk52v_dr.ini", fs::copy_options::overwrite_existing);
    } else {
        std::ofstream("ini/qk52v_dr.ini") << GeneratedModeOneMap();
    }
}

Json::Value ModeOneSettings() {
    Json::Value settings;
    settings["appSetting"]["b_mode"] = "1";
    return settings;
}

Json::Value ModeFiveSettings() {
    std::ifstream example(Example("settings-mode5.json"));
    Json::Value settings;
    // A missing or unparsable example falls through to the generated settings.
    if (example && Json::Reader().parse(example, settings, false)) return settings;
    return GeneratedModeFiveSettings();
}

}  // namespace stress
