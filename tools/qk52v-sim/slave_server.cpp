#include "tools/qk52v-sim/slave_server.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <thread>

#include "tools/qk52v-sim/slave_line.h"

namespace qk52v_sim {
namespace {

constexpr int kWriteSingle = 6;
constexpr int kWriteMultiple = 16;

}  // namespace

SlaveServer::SlaveServer(SlaveLine& line, RegisterBank& bank, const Faults& faults, RequestLog& log)
    : line_(line),
      bank_(bank),
      faults_(faults),
      log_(log),
      random_(std::random_device{}()),
      started_(std::chrono::steady_clock::now()) {
    mapping_.nb_registers = kRegisterCount;
    mapping_.start_registers = 0;
    mapping_.tab_registers = bank_.Words();
    if (pipe2(pipe_, O_CLOEXEC | O_NONBLOCK) != 0) {
        throw std::system_error(errno, std::generic_category(), "pipe");
    }
}

SlaveServer::~SlaveServer() {
    close(pipe_[0]);
    close(pipe_[1]);
}

void SlaveServer::Serve(const std::atomic<bool>& stop, const std::function<void()>& idle) {
    unsigned char request[MODBUS_RTU_MAX_ADU_LENGTH];
    while (!stop.load()) {
        if (idle) idle();
        const int length = modbus_receive(line_.Context(), request);
        if (length > 0) {
            Answer(request, length);
        } else if (length < 0 && errno != ETIMEDOUT && errno != EINTR) {
            Json::Value entry(Json::objectValue);
            entry["error"] = modbus_strerror(errno);
            log_.Write(entry);
            // A broken frame may leave bytes behind; start clean.
            modbus_flush(line_.Context());
        }
    }
}

bool SlaveServer::Chance(double probability) {
    if (probability <= 0) return false;
    return std::uniform_real_distribution<double>(0, 1)(random_) < probability;
}

std::vector<unsigned char> SlaveServer::BuildReply(const unsigned char* request, int length) {
    const std::chrono::duration<double> age = std::chrono::steady_clock::now() - started_;
    bank_.Refresh(age.count());
    // libmodbus writes the reply to the line descriptor; let it write into a
    // pipe instead, so a reply can be held back or damaged before it goes out.
    const int lineFd = line_.Fd();
    modbus_set_socket(line_.Context(), pipe_[1]);
    modbus_reply(line_.Context(), request, length, &mapping_);
    modbus_set_socket(line_.Context(), lineFd);
    std::vector<unsigned char> frame;
    unsigned char chunk[MODBUS_RTU_MAX_ADU_LENGTH];
    ssize_t got = 0;
    while ((got = read(pipe_[0], chunk, sizeof chunk)) > 0) {
        frame.insert(frame.end(), chunk, chunk + got);
    }
    return frame;
}

void SlaveServer::Send(const std::vector<unsigned char>& frame) {
    std::size_t sent = 0;
    while (sent < frame.size()) {
        const ssize_t n = write(line_.Fd(), frame.data() + sent, frame.size() - sent);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        sent += static_cast<std::size_t>(n);
    }
}

void SlaveServer::Answer(const unsigned char* request, int length) {
    const int header = modbus_get_header_length(line_.Context());
    Json::Value entry = DescribeRequest(request, length, header);
    if (Chance(faults_.drop)) {
        entry["outcome"] = "dropped";
        log_.Write(entry);
        return;
    }
    std::vector<unsigned char> reply = BuildReply(request, length);
    const bool exception = reply.size() > static_cast<std::size_t>(header) &&
                           (reply[static_cast<std::size_t>(header)] & 0x80) != 0;
    const int function = request[header];
    if (!exception && (function == kWriteSingle || function == kWriteMultiple)) {
        bank_.PinWritten(entry["start"].asInt(), entry["count"].asInt());
    }
    entry["outcome"] = exception ? "exception" : "reply";
    if (!reply.empty() && Chance(faults_.corrupt)) {
        reply.back() ^= 0xFF;
        entry["outcome"] = "corrupted";
    }
    if (faults_.delayMs > 0) {
        entry["delay_ms"] = faults_.delayMs;
        std::this_thread::sleep_for(std::chrono::milliseconds(faults_.delayMs));
    }
    // Logged before it goes out: a master that holds the reply finds the
    // request in the log already.
    log_.Write(entry);
    Send(reply);
}

}  // namespace qk52v_sim
