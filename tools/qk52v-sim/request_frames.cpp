#include "tools/qk52v-sim/request_frames.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>

#include "common/modbus_crc/modbus_crc.h"

namespace qk52v_sim {
namespace {

constexpr int kMaxFrame = 256;
constexpr std::chrono::milliseconds kByteTimeout(500);

// Waits until the descriptor has a byte to read; false when the time is up.
bool Readable(int fd, std::chrono::milliseconds wait) {
    pollfd entry{fd, POLLIN, 0};
    const int ready = poll(&entry, 1, static_cast<int>(wait.count()));
    return ready > 0 && (entry.revents & POLLIN) != 0;
}

}  // namespace

int RequestLength(const unsigned char* frame, int have) {
    if (have < 2) return 0;
    switch (frame[1]) {
        case 1:
        case 2:
        case 3:
        case 4:
        case 5:
        case 6:
        case 8:
            return 8;  // address or sub-function, count or value
        case 15:
        case 16:
            return have < 7 ? 0 : 9 + frame[6];  // start, count, byte count, data
        case 22:
            return 10;  // address, AND mask, OR mask
        case 23:
            return have < 11 ? 0 : 13 + frame[10];  // read and write blocks, byte count, data
        default:
            return 4;
    }
}

ReadOutcome RequestReader::Next(unsigned char* frame, int& length, std::chrono::milliseconds wait) {
    length = 0;
    if (!Readable(fd_, wait)) return ReadOutcome::kNothing;
    int needed = 0;
    while (needed == 0 || length < needed) {
        if (length > 0 && !Readable(fd_, kByteTimeout)) return ReadOutcome::kIncomplete;
        const int want = needed == 0 ? 1 : needed - length;
        const ssize_t got = read(fd_, frame + length, static_cast<std::size_t>(want));
        if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (got <= 0) return length == 0 ? ReadOutcome::kNothing : ReadOutcome::kIncomplete;
        length += static_cast<int>(got);
        needed = RequestLength(frame, length);
        if (needed > kMaxFrame) return ReadOutcome::kTooLong;
    }
    const std::uint16_t crc = modbus::Crc16(frame, static_cast<std::size_t>(length - 2));
    const bool valid = frame[length - 2] == (crc & 0xFF) && frame[length - 1] == (crc >> 8);
    return valid ? ReadOutcome::kFrame : ReadOutcome::kBadCrc;
}

}  // namespace qk52v_sim
