#pragma once

#include <cstddef>
#include <vector>

#include "tools/drvhost/line/reply_frames.h"

namespace drvhost {

// Puts reply frames together from the bytes a line reads, without the line:
// bytes go in as they come, and a whole frame comes out once its length
// rule says it is complete. What follows a frame (the start of the next one,
// after a frame of another exchange) is kept for the next frame.
class ReplyAssembler {
public:
    explicit ReplyAssembler(FrameLengthRule rule) : rule_(rule) {}

    // Forgets what is held: a new exchange starts clean.
    void Clear() { held_.clear(); }
    void Feed(const unsigned char* bytes, std::size_t size);
    // Moves the next whole frame into `frame` when one is there.
    bool Next(std::vector<unsigned char>& frame);
    // How many bytes the frame begun still needs: at most `most`, which is
    // also the answer while its length is unknown.
    std::size_t Wanted(std::size_t most) const;
    std::size_t Held() const { return held_.size(); }

private:
    FrameLengthRule rule_;
    std::vector<unsigned char> held_;
};

}  // namespace drvhost
