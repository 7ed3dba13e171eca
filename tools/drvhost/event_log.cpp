#include "tools/drvhost/event_log.h"

#include <cerrno>
#include <cstring>

#include "tools/common/command_line.h"

namespace drvhost {

EventLog::EventLog(const std::string& path) : out_(path, std::ios::trunc) {
    if (!out_) {
        throw tools::UsageError("cannot write events file " + path + ": " + std::strerror(errno));
    }
    Json::StreamWriterBuilder builder;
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

// Flushed line by line: a reader may follow the file while the host runs.
void EventLog::WriteLine(const Json::Value& entry) {
    writer_->write(entry, &out_);
    out_ << '\n' << std::flush;
}

}  // namespace drvhost
