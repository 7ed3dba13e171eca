#include "tools/qk52v-sim/slave_server.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>
#include <thread>

#include <modbus/modbus.h>

#include "common/modbus_crc/modbus_crc.h"
#include "tools/qk52v-sim/request_frames.h"
#include "tools/qk52v-sim/slave_line.h"

namespace qk52v_sim {
namespace {

constexpr int kHeader = 1;  // the slave address before the function code
constexpr int kWriteSingle = 6;
constexpr int kWriteMultiple = 16;
constexpr std::chrono::milliseconds kIdleWake(200);
constexpr int kExceptionBit = 0x80;

// An "illegal function" exception reply to `function`. libmodbus makes an
// exception's function the request's plus 0x80, which for a function that
// has that bit already wraps round to another (0x80 to 0x00): a master would
// take the reply for one to a request it never sent.
std::vector<unsigned char> IllegalFunctionReply(int slave, int function) {
    std::vector<unsigned char> frame{static_cast<unsigned char>(slave),
                                     static_cast<unsigned char>(function | kExceptionBit),
                                     MODBUS_EXCEPTION_ILLEGAL_FUNCTION};
    modbus::AppendCrc(frame);
    return frame;
}

// Null for a good frame and for silence on the line; Serve logs an error just for the other
// outcomes.
const char* Problem(ReadOutcome outcome) {
    switch (outcome) {
        case ReadOutcome::kBadCrc:
            return "Invalid CRC";
        case ReadOutcome::kIncomplete:
            return "incomplete request";
        case ReadOutcome::kTooLong:
            return "request too long";
        default:
            return nullptr;
    }
}

}  // namespace

SlaveServer::SlaveServer(SlaveLine& line, std::vector<SlaveUnit>& slaves, const Faults& faults,
                         RequestLog& log, std::chrono::nanoseconds characterTime)
    : line_(line),
      slaves_(slaves),
      faults_(faults),
      log_(log),
      characterTime_(characterTime),
      random_(std::random_device{}()),
      started_(Clock::now()) {
    // Non-blocking, because BuildReply reads until the pipe is empty and would otherwise hang
    // there.
    if (pipe2(pipe_, O_CLOEXEC | O_NONBLOCK) != 0) {
        throw std::system_error(errno, std::generic_category(), "pipe");
    }
}

SlaveServer::~SlaveServer() {
    close(pipe_[0]);
    close(pipe_[1]);
}

void SlaveServer::Serve(const std::atomic<bool>& stop, const std::function<void()>& idle) {
    // The reader keeps this descriptor for the whole call; one attached to the line later is read
    // from the next call of Serve.
    RequestReader reader(line_.Fd());
    unsigned char request[MODBUS_RTU_MAX_ADU_LENGTH];
    while (!stop.load()) {
        if (idle) idle();
        int length = 0;
        const ReadOutcome outcome = reader.Next(request, length, kIdleWake);
        if (outcome == ReadOutcome::kFrame) {
            Answer(request, length, Clock::now());
        } else if (const char* problem = Problem(outcome)) {
            Json::Value entry(Json::objectValue);
            if (length > 0) entry["slave"] = request[0];
            entry["error"] = problem;
            log_.Write(entry);
            // A broken frame may leave bytes behind; start clean.
            modbus_flush(line_.Context());
        }
    }
}

bool SlaveServer::Chance(double probability) {
    if (probability <= 0) return false;
    // The draw lies in [0, 1), so a probability of 1 always hits.
    return std::uniform_real_distribution<double>(0, 1)(random_) < probability;
}

// The result points into slaves_ and is valid as long as that vector is not resized.
SlaveUnit* SlaveServer::Find(int address) {
    const auto found = std::find_if(slaves_.begin(), slaves_.end(), [&](const SlaveUnit& slave) {
        return slave.Address() == address;
    });
    return found == slaves_.end() ? nullptr : &*found;
}

std::vector<unsigned char> SlaveServer::BuildReply(SlaveUnit& slave, const unsigned char* request,
                                                   int length) {
    if ((request[kHeader] & kExceptionBit) != 0) {
        return IllegalFunctionReply(slave.Address(), request[kHeader]);
    }
    const std::chrono::duration<double> age = Clock::now() - started_;
    slave.Bank().Refresh(age.count());
    modbus_mapping_t mapping{};
    mapping.nb_registers = kRegisterCount;
    mapping.tab_registers = slave.Bank().Words();
    // libmodbus writes the reply to the line descriptor; let it write into a
    // pipe instead, so a reply can be held back or damaged before it goes out.
    const int lineFd = line_.Fd();
    modbus_set_slave(line_.Context(), slave.Address());
    modbus_set_socket(line_.Context(), pipe_[1]);
    modbus_reply(line_.Context(), request, length, &mapping);
    modbus_set_socket(line_.Context(), lineFd);
    std::vector<unsigned char> frame;
    unsigned char chunk[MODBUS_RTU_MAX_ADU_LENGTH];
    ssize_t got = 0;
    while ((got = read(pipe_[0], chunk, sizeof chunk)) > 0) {
        frame.insert(frame.end(), chunk, chunk + got);
    }
    const bool exception = frame.size() > kHeader && (frame[kHeader] & 0x80) != 0;
    const int function = request[kHeader];
    if (!exception && (function == kWriteSingle || function == kWriteMultiple)) {
        const Json::Value written = DescribeRequest(request, length, kHeader);
        slave.Bank().PinWritten(written["start"].asInt(), written["count"].asInt());
    }
    return frame;
}

void SlaveServer::Send(const std::vector<unsigned char>& frame) {
    std::size_t sent = 0;
    while (sent < frame.size()) {
        // write may take just part of the frame, so the loop goes on from there. After an error
        // other than an interruption the rest of the reply is given up.
        const ssize_t n = write(line_.Fd(), frame.data() + sent, frame.size() - sent);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        sent += static_cast<std::size_t>(n);
    }
}

void SlaveServer::Broadcast(const unsigned char* request, int length, Json::Value& entry) {
    for (SlaveUnit& slave : slaves_) {
        // Called for its effect on the bank; the returned frame is discarded because nobody
        // answers a broadcast.
        if (!slave.Silent()) BuildReply(slave, request, length);
    }
    entry["outcome"] = "broadcast";
    log_.Write(entry);
}

void SlaveServer::Answer(const unsigned char* request, int length, Clock::time_point received) {
    Json::Value entry = DescribeRequest(request, length, kHeader);
    if (request[0] == MODBUS_BROADCAST_ADDRESS) {
        Broadcast(request, length, entry);
        return;
    }
    SlaveUnit* slave = Find(request[0]);
    if (slave == nullptr || slave->Silent()) {
        entry["outcome"] = slave == nullptr ? "other slave" : "silent";
        log_.Write(entry);
        return;
    }
    // Decided before BuildReply, so a dropped write leaves the registers unchanged, as if the
    // slave had not heard it.
    if (Chance(faults_.drop)) {
        entry["outcome"] = "dropped";
        log_.Write(entry);
        return;
    }
    std::vector<unsigned char> reply = BuildReply(*slave, request, length);
    const bool exception = reply.size() > kHeader && (reply[kHeader] & 0x80) != 0;
    entry["outcome"] = exception ? "exception" : "reply";
    if (!reply.empty() && Chance(faults_.corrupt)) {
        // Flipping the bits of the last CRC byte guarantees a mismatch. The request has been
        // carried out by now, so a write holds even though its reply is damaged.
        reply.back() ^= 0xFF;
        entry["outcome"] = "corrupted";
    }
    if (faults_.delayMs > 0) entry["delay_ms"] = faults_.delayMs;
    // On a real line the reply's last character arrives after the request's
    // characters, the silence a slave keeps before it answers (3.5
    // characters, 1.75 ms on a fast line) and the reply's characters.
    const auto characters = static_cast<long>(length) + static_cast<long>(reply.size());
    // At 9600 baud with 10-bit characters this is 3.5 times 1041666 ns, about 3.65 ms. At 115200
    // it would be 0.30 ms, so 1.75 ms applies. A character time of zero turns pacing off.
    const std::chrono::nanoseconds turnaround =
        characterTime_.count() == 0 ? std::chrono::nanoseconds(0)
                                    : std::max<std::chrono::nanoseconds>(
                                          characterTime_ * 7 / 2, std::chrono::microseconds(1750));
    // An 8-byte request with a 9-byte reply at 9600 baud is due 17 characters plus 3.65 ms after
    // receipt, about 21.4 ms. Counting from receipt absorbs the time spent building the reply, and
    // a moment already past does not wait.
    std::this_thread::sleep_until(received + std::chrono::milliseconds(faults_.delayMs) +
                                  characterTime_ * characters + turnaround);
    // Logged before it goes out: a master that holds the reply finds the
    // request in the log already.
    log_.Write(entry);
    Send(reply);
}

}  // namespace qk52v_sim
