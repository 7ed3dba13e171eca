/*
 * Cuts a connection's byte stream into whole Modbus TCP frames by each header's length field,
 * keeping an unfinished tail.
 */
#include "tools/drvhost/serve/request_frames.h"

#include "tools/drvhost/line/reply_frames.h"

namespace drvhost {

bool TakeRequestFrames(std::vector<unsigned char>& received,
                       std::vector<std::vector<unsigned char>>& frames) {
    constexpr std::size_t kHeader = 7;
    std::size_t at = 0;
    while (received.size() - at >= kHeader) {
        // The length counts the unit and the PDU: a function code at least.
        const std::size_t counted =
            static_cast<std::size_t>(received[at + 4] << 8 | received[at + 5]);
        // The unit is already among the header's seven bytes, hence the minus 1: a count of 6
        // makes 12 bytes, 254 the full 260. On false, `received` keeps even the frames already
        // copied out.
        if (counted < 2 || kHeader - 1 + counted > kLongestRequestFrame) return false;
        const std::size_t length = kHeader - 1 + counted;
        if (received.size() - at < length) break;
        frames.emplace_back(received.begin() + static_cast<std::ptrdiff_t>(at),
                            received.begin() + static_cast<std::ptrdiff_t>(at + length));
        at += length;
    }
    // Erased once, after the loop, so `at` stays valid throughout.
    received.erase(received.begin(), received.begin() + static_cast<std::ptrdiff_t>(at));
    return true;
}

}  // namespace drvhost
