// The settings file's text, read as drvhost reads it once the bytes are in:
// the device's settings, the host's aoSetting entries and the broker from
// the member "mqtt". Either settings that keep their promises come out, or
// one refusal that names the file (with the line of a syntax fault, and the
// member at fault otherwise). Nothing but tools::UsageError may escape.
#include <cstdint>
#include <string>

#include "tests/fuzz/config_checks.h"
#include "tests/fuzz/fuzz_support.h"
#include "tools/common/command_line.h"
#include "tools/common/json_file.h"
#include "tools/drvhost/config/host_settings.h"

namespace {

constexpr const char* kWhat = "settings file";

void CheckSettings(const drvhost::HostSettings& settings, const Json::Value& root) {
    fuzz::Check(settings.device == root, "the device gets other settings than the file's");
    const Json::Value& ao = root["aoSetting"];
    fuzz::Check(settings.aoSettings.size() == (ao.isObject() ? ao.size() : 0),
                "aoSetting entries lost or made up");
    for (const auto& [id, setting] : settings.aoSettings) {
        fuzz::Check(ao.isMember(id), "aoSetting entry the file does not hold");
        const Json::Value& time = ao[id]["lastReportTime"];
        fuzz::Check(time.isNull() || setting.lastReportTime == time.asLargestInt(),
                    "lastReportTime read wrongly");
    }
    const std::string mode = drvhost::UnreadableMode(root);
    const Json::Value& app = root["appSetting"];
    const Json::Value& value = app.isObject() ? app["b_mode"] : Json::Value::nullSingleton();
    fuzz::Check(mode.empty() == !(value.isObject() || value.isArray()), "mode judged wrongly");
}

// The refusal of the whole file: named, with the line and column of a syntax
// fault, or naming the member at fault.
void CheckRefusal(const std::string& message, const std::string& path, int lastLine) {
    const std::string named = std::string(kWhat) + " " + path;
    fuzz::CheckMessage(message.rfind(named, 0) == 0, "refusal does not name the settings file",
                       message);
    const int line = fuzz::LineAfter(message, named + " is not JSON: line ");
    if (line != 0) {
        fuzz::CheckMessage(line <= lastLine, "syntax fault beyond the text", message);
        return;
    }
    const bool member = message.find("aoSetting") != std::string::npos ||
                        message.find("top level") != std::string::npos ||
                        message.find("is not JSON this program reads") != std::string::npos;
    fuzz::CheckMessage(member, "refusal names no member", message);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const std::string path = fuzz::ScratchFolder() + "/settings.json";
    const std::string text(reinterpret_cast<const char*>(data), size);
    Json::Value root;
    drvhost::HostSettings settings;
    try {
        root = tools::ParseJsonText(kWhat, path, text);
        settings = drvhost::ParseHostSettings(root, path);
    } catch (const tools::UsageError& error) {
        CheckRefusal(error.what(), path, fuzz::LinesOf(text));
        return 0;
    }
    CheckSettings(settings, root);
    // The broker, as one device on the command line takes it from here.
    const Json::Value& member = root["mqtt"];
    try {
        const auto mqtt = drvhost::LoadMqttSettings(root, path, {});
        fuzz::Check(mqtt.has_value() == !member.isNull(), "broker without an mqtt member");
        if (mqtt) fuzz::CheckMqtt(*mqtt);
    } catch (const tools::UsageError& error) {
        const std::string message = error.what();
        fuzz::Check(!member.isNull(), "broker refused without an mqtt member");
        const bool named = message.rfind(std::string(kWhat) + " " + path + ": mqtt", 0) == 0;
        fuzz::CheckMessage(named || fuzz::NamesBrokerFile(message),
                           "broker refusal names neither the settings' mqtt nor a broker file",
                           message);
    }
    return 0;
}
