#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <json/value.h>
#include <json/writer.h>

#include "host/call_shape.h"

namespace drvhost {

// The events file: one JSON object per line, {"event": NAME, "args": [...]}
// for every host call of the device in call order, plus documents and errors.
// Calls are shaped by host/call_shape.h, as the tests' recording services
// shape them, so the two agree argument for argument. Several devices may
// write into one file from their lines' threads, each through its own view.
class EventLog {
public:
    using Notify = std::function<void(const std::string&)>;

    EventLog();                                  // keeps nothing until opened
    explicit EventLog(const std::string& path);  // throws tools::UsageError

    // A view that writes into the same file, every line carrying the
    // device's "dataId", and its "device" name when it has one.
    EventLog ForDevice(std::uint32_t dataId, const std::string& name = "") const;

    // Throws tools::UsageError when `path` could not be opened as the events
    // file (anything but a regular file, no right to write it or its
    // folder), without creating it.
    static void CheckPath(const std::string& path);

    // Appends to the file, creating it if need be: an events file is never
    // emptied. Only a regular file is taken: a FIFO or a device put there
    // after CheckPath is refused, never waited on. The first write that
    // fails goes to `onFailure` as one line, and the log keeps nothing from
    // then on. Throws tools::UsageError.
    void Open(const std::string& path, Notify onFailure = {});

    bool Keeps() const { return file_->open.load(); }
    // A write to the file failed: events were lost.
    bool Failed() const { return file_->failed.load(); }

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

    // Any other line, e.g. {"event": "offline", ...}.
    void Event(Json::Value entry);

private:
    struct File {
        File() = default;
        ~File();
        File(const File&) = delete;
        File& operator=(const File&) = delete;

        std::mutex mutex;  // one line at a time, whole
        int fd = -1;
        std::string path;
        Notify onFailure;
        std::atomic<bool> open{false};
        std::atomic<bool> failed{false};
        std::unique_ptr<Json::StreamWriter> writer;
    };

    void WriteLine(Json::Value entry);

    std::shared_ptr<File> file_;
    std::optional<std::uint32_t> dataId_;
    std::string name_;
};

}  // namespace drvhost
