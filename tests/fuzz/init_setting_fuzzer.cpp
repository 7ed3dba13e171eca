// InitSetting in modes 1, 3 and 5 with a fuzzed settings object and a fuzzed
// signal map file (INI or YAML) in the working directory, followed by a
// polling cycle that evaluates what was loaded. Errors of the JSON, YAML and
// INI readers are the behaviour; anything else escaping is a finding.
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <json/reader.h>
#include <json/value.h>
#include <yaml-cpp/exceptions.h>
#include <boost/property_tree/exceptions.hpp>

#include "tests/fuzz/fuzz_support.h"

namespace {

namespace fs = std::filesystem;

// A fresh folder of its own to work in, removed at exit. It is made in
// memory where the system offers a place there: each input writes and
// removes its map files, which costs less without a disk's file system.
void EnterScratchFolder() {
    static fs::path folder;
    if (!folder.empty()) return;
    std::error_code ignored;
    std::string name = fs::is_directory("/dev/shm", ignored) ? "/dev/shm/qk52v-fuzz-XXXXXX"
                                                             : "/tmp/qk52v-fuzz-XXXXXX";
    if (mkdtemp(name.data()) == nullptr || chdir(name.c_str()) != 0)
        fuzz::Fail("no scratch folder");
    folder = name;
    std::atexit([] {
        std::error_code ignored;
        fs::remove_all(folder, ignored);
    });
}

void WriteFile(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

// Where the map file goes: data id or device type, "./ini/" or
// "./ini/vizudu/", YAML or INI, and sometimes the same text in both forms.
void PlaceMapFile(std::uint8_t placement, unsigned int dataId, const std::string& text) {
    const std::string stem = placement & 1 ? std::to_string(dataId) : "qk52v_dr";
    const fs::path folder = placement & 2 ? "ini/vizudu" : "ini";
    const bool yaml = (placement & 4) != 0;
    WriteFile(folder / (stem + (yaml ? ".yaml" : ".ini")), text);
    if (placement & 8) WriteFile(folder / (stem + (yaml ? ".ini" : ".yaml")), text);
}

Json::Value SettingsOf(const std::string& text, std::uint8_t modeSelector) {
    Json::Value settings;
    Json::Reader reader;
    if (!reader.parse(text, settings, false) || !settings.isObject()) {
        settings = Json::Value(Json::objectValue);
    }
    // Mostly the mode comes from the selector; sometimes from the text itself.
    if (modeSelector < 0xC0) {
        if (!settings["appSetting"].isObject()) settings["appSetting"] = Json::objectValue;
        settings["appSetting"]["b_mode"] = std::to_string(fuzz::ModeOf(modeSelector));
    }
    return settings;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const bool quiet = (fuzz::SilenceStandardOutput(), true);
    (void)quiet;
    EnterScratchFolder();
    std::error_code ignored;
    fs::remove_all("ini", ignored);

    fuzz::ByteReader input(data, size);
    const std::uint8_t modeSelector = input.Byte();
    const std::uint8_t placement = input.Byte();
    const unsigned int dataId = input.Byte();
    const std::string settingsText = input.TextUpTo('\0');
    const std::string mapText = input.TextUpTo('\0');
    if (!(placement & 0x10)) PlaceMapFile(placement, dataId, mapText);
    Json::Value settings;
    try {
        settings = SettingsOf(settingsText, modeSelector);
    } catch (const Json::Exception&) {
        return 0;  // a settings text whose "appSetting" cannot take a mode
    }

    fuzz::FuzzDevice device;
    fuzz::FuzzServices services;
    services.Attach(device);
    device.SetDataId(dataId);
    try {
        device.InitSetting(settings);
        // A second call keeps the mode and loads again on top.
        if (placement & 0x20) device.InitSetting(settings);
    } catch (const Json::Exception&) {
    } catch (const YAML::Exception&) {
    } catch (const boost::property_tree::ptree_error&) {
    }
    try {
        device.RefreshStatus();
        for (int reply = 0; reply < 6; ++reply) {
            fuzz::AnswerLastRead(device, services, fuzz::SampleRegisters());
        }
    } catch (const Json::Exception&) {
        // A map that names a text member of the document: its value has no
        // number form, and the evaluation says so.
    }
    fuzz::CheckedDocument(device);
    return 0;
}
