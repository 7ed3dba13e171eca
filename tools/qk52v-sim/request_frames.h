#pragma once

#include <chrono>
#include <cstdint>

namespace qk52v_sim {

// The length of the RTU request whose first `have` bytes are given, CRC
// included, as its function code tells it; 0 while `have` is too short to
// tell. Functions without a fixed shape count as slave, function and CRC.
int RequestLength(const unsigned char* frame, int have);

enum class ReadOutcome {
    kFrame,       // a whole request with a valid CRC
    kNothing,     // no byte came within the wait
    kBadCrc,      // a whole request whose CRC does not match
    kIncomplete,  // the rest of a request did not follow in time
    kTooLong,     // longer than any RTU frame
};

// Reads requests for any slave address from a line descriptor, as a slave on
// a shared line sees them: one frame at a time, its end found from its length.
class RequestReader {
public:
    explicit RequestReader(int fd) : fd_(fd) {}

    // Waits up to `wait` for a first byte; the rest must follow with gaps of
    // at most half a second. `frame` holds 256 bytes; `length` is set for
    // every outcome but kNothing.
    ReadOutcome Next(unsigned char* frame, int& length, std::chrono::milliseconds wait);

private:
    int fd_;
};

}  // namespace qk52v_sim
