/*
 * Gathers bytes as they arrive and cuts whole frames off the front, with the length told by
 * `rule_`; bytes beyond a frame stay for the next call.
 */
#include "tools/drvhost/line/reply_assembler.h"

#include <algorithm>

namespace drvhost {

void ReplyAssembler::Feed(const unsigned char* bytes, std::size_t size) {
    held_.insert(held_.end(), bytes, bytes + size);
}

bool ReplyAssembler::Next(std::vector<unsigned char>& frame) {
    const std::size_t length = rule_(held_);
    if (length == 0 || held_.size() < length) return false;
    const auto end = held_.begin() + static_cast<std::ptrdiff_t>(length);
    frame.assign(held_.begin(), end);
    held_.erase(held_.begin(), end);
    return true;
}

std::size_t ReplyAssembler::Wanted(std::size_t most) const {
    const std::size_t length = rule_(held_);
    // With 3 bytes held of a frame of 8, at most 5 are asked for.
    if (length == 0 || length <= held_.size()) return most;
    return std::min(most, length - held_.size());
}

}  // namespace drvhost
