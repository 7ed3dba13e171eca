/*
 * Appends events as JSON, one object per line, to a file that several views may share. All views
 * of one log point to the same File, which holds the stream, its mutex and the open and failed
 * flags; a view adds only its data id. Calls return early until Open has succeeded. The first
 * failed write closes the file for every view.
 */
#include "tools/drvhost/report/event_log.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <utility>

#include "tools/common/command_line.h"

namespace drvhost {

// The shared state exists before any file is open, so views made before Open start writing once it
// succeeds.
EventLog::EventLog() : file_(std::make_shared<File>()) {}

EventLog::EventLog(const std::string& path) : EventLog() {
    Open(path);
}

EventLog EventLog::ForDevice(std::uint32_t dataId) const {
    // The copy shares the File through its pointer; only dataId_ is the view's own.
    EventLog view = *this;
    view.dataId_ = dataId;
    return view;
}

void EventLog::CheckPath(const std::string& path) {
    // Throws, so none of the checks after a refusal run.
    const auto refuse = [&path](const std::string& why) {
        throw tools::UsageError("cannot write events file " + path + ": " + why);
    };
    struct stat info {};
    if (stat(path.c_str(), &info) == 0) {
        if (S_ISDIR(info.st_mode)) refuse("it is a directory");
        if (access(path.c_str(), W_OK) != 0) refuse(std::strerror(errno));
        return;
    }
    // ENOENT is the one acceptable failure: the file may still be created, and then the right to
    // write its folder decides.
    if (errno != ENOENT) refuse(std::strerror(errno));
    const std::string folder = std::filesystem::path(path).parent_path().string();
    // A bare name such as "events.jsonl" has an empty parent path, which means the current folder.
    if (access(folder.empty() ? "." : folder.c_str(), W_OK) != 0) refuse(std::strerror(errno));
}

void EventLog::Open(const std::string& path, Notify onFailure) {
    const std::lock_guard<std::mutex> lock(file_->mutex);
    file_->out.open(path, std::ios::app);
    if (!file_->out) {
        throw tools::UsageError("cannot write events file " + path + ": " + std::strerror(errno));
    }
    file_->path = path;
    file_->onFailure = std::move(onFailure);
    Json::StreamWriterBuilder builder;
    // Without indentation the writer puts no line breaks into an entry, which one object per line
    // depends on.
    builder["indentation"] = "";
    builder["emitUTF8"] = true;
    file_->writer.reset(builder.newStreamWriter());
    // Set last, because Keeps reads the flag without the mutex and the writer has to be in place
    // by then.
    file_->open = true;
}

void EventLog::Document(unsigned long cycle, const Json::Value& document) {
    // Checked before the entry is built, so a log without a file does not copy the document.
    if (!Keeps()) return;
    Json::Value entry(Json::objectValue);
    entry["event"] = "document";
    entry["cycle"] = static_cast<Json::UInt64>(cycle);
    entry["doc"] = document;
    WriteLine(std::move(entry));
}

void EventLog::Error(const std::string& message) {
    if (!Keeps()) return;
    Json::Value entry(Json::objectValue);
    entry["event"] = "error";
    entry["message"] = message;
    WriteLine(std::move(entry));
}

void EventLog::WriteOutcome(int address, const std::vector<std::uint16_t>& values, int outcome,
                            const std::string& error) {
    if (!Keeps()) return;
    Json::Value entry(Json::objectValue);
    entry["event"] = "write_outcome";
    entry["address"] = address;
    entry["values"] = Json::Value(Json::arrayValue);
    for (const std::uint16_t value : values) entry["values"].append(value);
    entry["outcome"] = outcome;
    if (!error.empty()) entry["error"] = error;
    WriteLine(std::move(entry));
}

void EventLog::Event(Json::Value entry) {
    if (Keeps()) WriteLine(std::move(entry));
}

// Flushed line by line: a reader may follow the file while the host runs.
void EventLog::WriteLine(Json::Value entry) {
    if (dataId_) entry["dataId"] = *dataId_;
    File& file = *file_;
    const std::lock_guard<std::mutex> lock(file.mutex);
    if (!file.open) return;  // closed by another view's failed write
    // Cleared so that a leftover value from an earlier call is not reported as the reason for this
    // write.
    errno = 0;
    file.writer->write(entry, &file.out);
    file.out << '\n' << std::flush;
    if (file.out) return;
    // A full disk or a broken device: what follows would be lost as well,
    // so say it once and stop writing.
    const int reason = errno;
    file.failed = true;
    // Cleared before onFailure runs under the mutex: a callback that logs an event here returns at
    // Keeps instead of waiting for a lock its own thread holds.
    file.open = false;
    file.out.close();
    const std::string message = "cannot write events file " + file.path + ": " +
                                (reason != 0 ? std::strerror(reason) : "write failed");
    if (file.onFailure) file.onFailure(message);
}

}  // namespace drvhost
