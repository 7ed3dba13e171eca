#pragma once

// What the fuzz targets share: a reader over the fuzzer's bytes, the device
// with the members they steer opened up, and checks whose failure is a
// finding just like a crash.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include <json/value.h>

#include "device/qk52v_dr.h"
#include "tests/fuzz/fuzz_services.h"

namespace fuzz {

// Requests per input of the targets that replay a history.
constexpr int kMaxSteps = 64;

// Takes values from the front of the input. Once the input runs dry every
// number reads as zero and every run of bytes as empty.
class ByteReader {
public:
    ByteReader(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}

    bool Empty() const { return position_ >= size_; }
    std::uint8_t Byte();
    std::uint16_t Word();
    std::uint32_t Dword();
    // At most `count` bytes: fewer when the input ends first.
    std::vector<unsigned char> Bytes(std::size_t count);
    // The bytes up to `delimiter` (which is consumed), or all that is left.
    std::string TextUpTo(char delimiter);

private:
    const std::uint8_t* data_;
    std::size_t size_;
    std::size_t position_ = 0;
};

class FuzzDevice : public qk52v_dr {
public:
    using Generic::aiSignalIdMap_;
    using Generic::alarmSignalIdMap_;
    using Generic::b_mode_;
    using Generic::data_;
    using Generic::lowThresholdMap_;
    using Generic::upThresholdMap_;
    using SPModbus::requestTag_;

    const unsigned char* RecordBytes() const {
        return reinterpret_cast<const unsigned char*>(&data_);
    }
};

// The device prints a line for most calls; millions of runs need none of them.
void SilenceStandardOutput();

// Moves the process into a network of its own, with nothing in it, so that a
// server name an input holds resolves from the hosts file or not at all: at
// once, and the same way for every run, never through a name server that
// answers when it likes. Where the system refuses, says so once and goes on.
void KeepOffTheNetwork();

// A broken promise of the device: reported like a crash so that the fuzzer
// keeps the input.
[[noreturn]] void Fail(const char* what);
inline void Check(bool holds, const char* what) {
    if (!holds) Fail(what);
}

// Register words of a plausible cycle, by register address.
const std::vector<std::uint16_t>& SampleRegisters();

// The operating modes the targets choose from: the three that act, and one that does not.
std::int32_t ModeOf(std::uint8_t selector);

// Names every document signal and every fixed alarm, so that mode-1 cycles
// check them, and sets limits for a few signals, so that mode-5 cycles do.
void FillMaps(FuzzDevice& device);

// Answers the read that the device issued last from `registers`; false when
// the last call was no read.
bool AnswerLastRead(FuzzDevice& device, const FuzzServices& services,
                    const std::vector<std::uint16_t>& registers);

// The document through code 801, checked: the request succeeds, the text
// fits the buffer and parses as one JSON object.
Json::Value CheckedDocument(FuzzDevice& device);

// Asks the value query and checks that it answers with one of its messages.
void CheckValueQuery(const FuzzDevice& device);

}  // namespace fuzz
