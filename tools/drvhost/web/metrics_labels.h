#pragma once

#include <string>

#include "tools/drvhost/health/health_model.h"

namespace drvhost {

// A label value with \, " and newline escaped.
std::string LabelValue(const std::string& text);

// name="value", the value escaped.
std::string Label(const std::string& name, const std::string& value);

// The labels every series of a device starts with: its site, data id and name.
std::string DeviceLabels(const std::string& site, const DeviceHealth& device);

}  // namespace drvhost
