#include "tools/drvhost/report/event_log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <utility>

#include "tools/common/command_line.h"
#include "tools/drvhost/config/bounded_file.h"

namespace drvhost {
namespace {

[[noreturn]] void Refuse(const std::string& path, const std::string& why) {
    throw tools::UsageError("cannot write events file " + path + ": " + why);
}

// A FIFO would hold the start until a reader came, and then every line
// thread at each write; a device is no record of a run.
void RefuseUnlessRegular(const std::string& path, mode_t mode) {
    if (!S_ISREG(mode)) Refuse(path, "it is " + FileKindText(mode) + ", not a regular file");
}

// All of `text`, or false with errno set.
bool WriteAll(int fd, const std::string& text) {
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t wrote = ::write(fd, text.data() + done, text.size() - done);
        if (wrote < 0 && errno == EINTR) continue;
        if (wrote <= 0) return false;
        done += static_cast<std::size_t>(wrote);
    }
    return true;
}

}  // namespace

EventLog::File::~File() {
    if (fd >= 0) close(fd);
}

// The shared state exists before any file is open, so views made before Open start writing once it
// succeeds.
EventLog::EventLog() : file_(std::make_shared<File>()) {}

EventLog::EventLog(const std::string& path) : EventLog() {
    Open(path);
}

EventLog EventLog::ForDevice(std::uint32_t dataId, const std::string& name) const {
    EventLog view = *this;
    view.dataId_ = dataId;
    view.name_ = name;
    return view;
}

void EventLog::CheckPath(const std::string& path) {
    struct stat info {};
    if (stat(path.c_str(), &info) == 0) {
        RefuseUnlessRegular(path, info.st_mode);
        if (access(path.c_str(), W_OK) != 0) Refuse(path, std::strerror(errno));
        return;
    }
    if (errno != ENOENT) Refuse(path, std::strerror(errno));
    const std::string folder = std::filesystem::path(path).parent_path().string();
    if (access(folder.empty() ? "." : folder.c_str(), W_OK) != 0) {
        Refuse(path, std::strerror(errno));
    }
}

void EventLog::Open(const std::string& path, Notify onFailure) {
    const std::lock_guard<std::mutex> lock(file_->mutex);
    // O_NONBLOCK: a FIFO without a reader fails at once instead of waiting
    // for one; on a regular file it changes nothing.
    const int fd =
        open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NONBLOCK | O_CLOEXEC | O_NOCTTY, 0666);
    if (fd < 0) {
        const int reason = errno;  // ENXIO: a FIFO without a reader
        struct stat info {};
        if (stat(path.c_str(), &info) == 0) RefuseUnlessRegular(path, info.st_mode);
        Refuse(path, std::strerror(reason));
    }
    struct stat info {};
    if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        close(fd);
        RefuseUnlessRegular(path, info.st_mode);
    }
    if (file_->fd >= 0) close(file_->fd);
    file_->fd = fd;
    file_->path = path;
    file_->onFailure = std::move(onFailure);
    Json::StreamWriterBuilder builder;
    builder["indentation"] = "";
    builder["emitUTF8"] = true;
    file_->writer.reset(builder.newStreamWriter());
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
    if (!name_.empty()) entry["device"] = name_;
    File& file = *file_;
    const std::lock_guard<std::mutex> lock(file.mutex);
    if (!file.open) return;  // closed by another view's failed write
    std::ostringstream line;
    file.writer->write(entry, &line);
    line << '\n';
    errno = 0;
    if (WriteAll(file.fd, line.str())) return;
    // A full disk or a broken device: what follows would be lost as well,
    // so say it once and stop writing.
    const int reason = errno;
    file.failed = true;
    file.open = false;
    close(file.fd);
    file.fd = -1;
    const std::string message = "cannot write events file " + file.path + ": " +
                                (reason != 0 ? std::strerror(reason) : "write failed");
    if (file.onFailure) file.onFailure(message);
}

}  // namespace drvhost
