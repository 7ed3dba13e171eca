#pragma once

#include <fstream>
#include <memory>
#include <string>

#include <json/value.h>
#include <json/writer.h>

#include "host/call_shape.h"

namespace drvhost {

// The events file: one JSON object per line, {"event": NAME, "args": [...]}
// for every host call of the device in call order, plus documents and errors.
// Calls are shaped by host/call_shape.h, as the tests' recording services
// shape them, so the two agree argument for argument.
class EventLog {
public:
    EventLog() = default;                        // keeps nothing
    explicit EventLog(const std::string& path);  // throws tools::UsageError

    bool Keeps() const { return out_.is_open(); }

    // Writes the call that `shape` returns shaped, e.g.
    // [&] { return host::ShapeReset(); }. Without a file nothing is shaped:
    // the shaping costs more than the driver's own work of a cycle, and it
    // happens while the device handles a reply.
    template <typename Shape>
    void Record(const Shape& shape) {
        if (Keeps()) WriteLine(shape());
    }

    void Document(unsigned long cycle, const Json::Value& document);
    void Error(const std::string& message);

private:
    void WriteLine(const Json::Value& entry);

    std::ofstream out_;
    std::unique_ptr<Json::StreamWriter> writer_;
};

}  // namespace drvhost
