#pragma once

#include <fstream>
#include <string>

#include <json/value.h>

#include "host/recording_services.h"

namespace drvhost {

// The events file: one JSON object per line, {"event": NAME, "args": [...]}
// for every host call of the device in call order, plus documents and errors.
// Calls are shaped by the recording services, so a test that records in
// memory and this file agree argument for argument.
class EventLog {
public:
    EventLog() = default;                        // keeps nothing
    explicit EventLog(const std::string& path);  // throws tools::UsageError

    // Record a call through these, then Flush() to write it.
    host::RecordingServices& Shapes() { return shapes_; }
    void Flush();

    void Document(unsigned long cycle, const Json::Value& document);
    void Error(const std::string& message);

private:
    void WriteLine(const Json::Value& entry);

    std::ofstream out_;
    host::RecordingServices shapes_;
};

}  // namespace drvhost
