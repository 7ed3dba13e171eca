/*
 * Appends events to a file as one JSON object per line. Open prepares the stream and the writer;
 * the event methods build an entry and pass it to WriteLine, which does the writing. Whether the
 * stream is open is the log's on/off state, so closing it after a failed write silences the event
 * calls that follow. Nothing here locks, so calls from several threads must not overlap.
 */
#include "tools/drvhost/event_log.h"

#include <cerrno>
#include <cstring>

#include "tools/common/command_line.h"

namespace drvhost {

// Without a callback, a failed write shows only in Failed().
EventLog::EventLog(const std::string& path) {
    Open(path);
}

void EventLog::Open(const std::string& path, Notify onFailure) {
    out_.open(path, std::ios::app);
    if (!out_) {
        throw tools::UsageError("cannot write events file " + path + ": " + std::strerror(errno));
    }
    path_ = path;
    onFailure_ = std::move(onFailure);
    Json::StreamWriterBuilder builder;
    // With no indentation JsonCpp writes an object without line breaks, on which the one-line
    // format depends.
    builder["indentation"] = "";
    builder["emitUTF8"] = true;
    writer_.reset(builder.newStreamWriter());
}

void EventLog::Document(unsigned long cycle, const Json::Value& document) {
    if (!Keeps()) return;
    Json::Value entry(Json::objectValue);
    entry["event"] = "document";
    entry["cycle"] = static_cast<Json::UInt64>(cycle);
    entry["doc"] = document;
    WriteLine(entry);
}

void EventLog::Error(const std::string& message) {
    if (!Keeps()) return;
    Json::Value entry(Json::objectValue);
    entry["event"] = "error";
    entry["message"] = message;
    WriteLine(entry);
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
    WriteLine(entry);
}

// Flushed line by line: a reader may follow the file while the host runs.
void EventLog::WriteLine(const Json::Value& entry) {
    // Cleared so that a reason read below does not stem from an earlier call; if it is still 0,
    // the message says "write failed".
    errno = 0;
    writer_->write(entry, &out_);
    out_ << '\n' << std::flush;
    if (out_) return;
    // A full disk or a broken device: what follows would be lost as well,
    // so say it once and stop writing.
    const int reason = errno;
    // The file is closed before the callback runs, so a callback that logs an event here finds
    // Keeps() false and does not recurse.
    failed_ = true;
    out_.close();
    const std::string message = "cannot write events file " + path_ + ": " +
                                (reason != 0 ? std::strerror(reason) : "write failed");
    if (onFailure_) onFailure_(message);
}

}  // namespace drvhost
