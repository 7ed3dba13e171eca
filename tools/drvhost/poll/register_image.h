#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

namespace drvhost {

// The holding registers one completed cycle read from a device, as the
// line's reply frames carried them, by register address.
struct RegisterImage {
    std::map<int, std::uint16_t> words;

    // The words of `count` registers from `start`; empty when any of them was
    // not read.
    std::vector<std::uint16_t> Span(int start, int count) const;
};

// What others read of a device's registers: the image of its last completed
// cycle, swapped whole when a cycle completes, and whether the device is
// offline. Written by the device's line, read from any thread.
class RegisterBoard {
public:
    struct View {
        std::shared_ptr<const RegisterImage> image;  // null before a cycle completed
        bool offline = false;
    };

    void Publish(std::shared_ptr<const RegisterImage> image);
    void SetOffline(bool offline);
    View Get() const;

private:
    mutable std::mutex mutex_;
    View view_;
};

// The words of a read reply frame (slave, function 3, byte count, words,
// CRC) put into `image` from `start`; a frame of another shape adds nothing.
void CaptureReadReply(const std::vector<unsigned char>& frame, int start, RegisterImage& image);

}  // namespace drvhost
