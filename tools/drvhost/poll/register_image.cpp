/*
 * Turns read reply frames into words by register address and shares finished images between
 * threads. The board's mutex guards only the swap or copy of the view, so a reader keeps its image
 * alive after a newer one replaces it.
 */
#include "tools/drvhost/poll/register_image.h"

#include <utility>

namespace drvhost {

std::vector<std::uint16_t> RegisterImage::Span(int start, int count) const {
    std::vector<std::uint16_t> span;
    span.reserve(static_cast<std::size_t>(count > 0 ? count : 0));
    auto at = words.find(start);
    for (int k = 0; k < count; ++k, ++at) {
        // The map is ordered, so a gap shows as a key other than the expected one.
        if (at == words.end() || at->first != start + k) return {};
        span.push_back(at->second);
    }
    return span;
}

void RegisterBoard::Publish(std::shared_ptr<const RegisterImage> image) {
    const std::lock_guard<std::mutex> lock(mutex_);
    view_.image = std::move(image);
}

void RegisterBoard::SetOffline(bool offline) {
    const std::lock_guard<std::mutex> lock(mutex_);
    view_.offline = offline;
}

RegisterBoard::View RegisterBoard::Get() const {
    const std::lock_guard<std::mutex> lock(mutex_);
    return view_;
}

void CaptureReadReply(const std::vector<unsigned char>& frame, int start, RegisterImage& image) {
    // Slave, function, byte count, then the words and two bytes of CRC.
    if (frame.size() < 5 || frame[1] != 3) return;
    const std::size_t bytes = frame[2];
    // Two words make 4 data bytes and a 9-byte frame.
    if (bytes % 2 != 0 || frame.size() != 5 + bytes) return;
    for (std::size_t k = 0; k < bytes / 2; ++k) {
        // High byte first: 0x12 and 0x34 give 0x1234.
        const auto word = static_cast<std::uint16_t>(frame[3 + 2 * k] << 8 | frame[4 + 2 * k]);
        image.words[start + static_cast<int>(k)] = word;
    }
}

}  // namespace drvhost
