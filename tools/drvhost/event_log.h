#pragma once

#include <cstdint>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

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
    using Notify = std::function<void(const std::string&)>;

    EventLog() = default;                        // keeps nothing until opened
    explicit EventLog(const std::string& path);  // throws tools::UsageError

    // Appends to the file, creating it if need be: an events file is never
    // emptied. The first write that fails goes to `onFailure` as one line,
    // and the log keeps nothing from then on. Throws tools::UsageError.
    void Open(const std::string& path, Notify onFailure = {});

    bool Keeps() const { return out_.is_open(); }
    // A write to the file failed: events were lost.
    bool Failed() const { return failed_; }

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
    // How a write asked for on the command line ended: the device's outcome,
    // and what ended the exchange early if anything did.
    void WriteOutcome(int address, const std::vector<std::uint16_t>& values, int outcome,
                      const std::string& error);

private:
    void WriteLine(const Json::Value& entry);

    std::ofstream out_;
    std::string path_;
    Notify onFailure_;
    bool failed_ = false;
    std::unique_ptr<Json::StreamWriter> writer_;
};

}  // namespace drvhost
