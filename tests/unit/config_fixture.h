#pragma once

#include <string>
#include <vector>

#include <json/value.h>

#include "config_test_support.h"
#include "device_fixture.h"

// A device with data id 17 configured inside a fresh, empty working directory.
class ConfigTest : public DeviceTest {
protected:
    ConfigTest() { device.SetDataId(17); }

    // Runs InitSetting and returns the lines it printed.
    std::vector<std::string> Configure(const Json::Value& settings) {
        CoutCapture capture;
        device.InitSetting(settings);
        return capture.Lines();
    }

    // Settings that select `mode` through "appSetting"/"b_mode" as a text.
    static Json::Value ModeSettings(const std::string& mode) {
        Json::Value settings(Json::objectValue);
        settings["appSetting"]["b_mode"] = mode;
        return settings;
    }

    bool HostConfigured() const { return !services.Named("InitSetting").empty(); }

    ScopedWorkDir workDir;
};
