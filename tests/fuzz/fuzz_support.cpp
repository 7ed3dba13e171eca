/*
 * Turns fuzzer bytes into values and drives a device through polling cycles without a real one. A
 * target calls RefreshStatus, then AnswerLastRead repeatedly: each call takes the range noted by
 * FuzzServices and delivers that slice of a register table. CheckedDocument and CheckValueQuery
 * then test what the device reports, and a failed check aborts through Fail. The register table
 * and the filled maps are built on first use and shared by all later inputs.
 */
#include "tests/fuzz/fuzz_support.h"
#include "tests/support/quiet_output.h"

#include <sched.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <iterator>
#include <stdexcept>

#include <json/reader.h>

namespace fuzz {

std::uint8_t ByteReader::Byte() {
    return Empty() ? 0 : data_[position_++];
}

// Low byte first: the bytes 34 12 (hex) give 0x1234. The low byte is read in its own statement
// because the operands of | have no fixed order of evaluation.
std::uint16_t ByteReader::Word() {
    const std::uint16_t low = Byte();
    return static_cast<std::uint16_t>(low | Byte() << 8);
}

std::uint32_t ByteReader::Dword() {
    const std::uint32_t low = Word();
    // Widened before the shift, as a 16-bit value would be promoted to a signed int, which 0x8000
    // shifted by 16 does not fit.
    return low | static_cast<std::uint32_t>(Word()) << 16;
}

std::vector<unsigned char> ByteReader::Bytes(std::size_t count) {
    // Comparing with what is left, not adding count to position_, keeps a huge count from
    // overflowing.
    const std::size_t available = Empty() ? 0 : size_ - position_;
    const std::size_t taken = count < available ? count : available;
    std::vector<unsigned char> bytes(data_ + position_, data_ + position_ + taken);
    position_ += taken;
    return bytes;
}

// The delimiter is dropped, so "a", two delimiters and "b" read as "a", an empty text and "b".
std::string ByteReader::TextUpTo(char delimiter) {
    std::string text;
    while (!Empty()) {
        const char next = static_cast<char>(data_[position_++]);
        if (next == delimiter) break;
        text.push_back(next);
    }
    return text;
}

namespace {

// Numeric members of the document, the ones a signal map may sensibly name.
std::vector<std::string> NumericSignals() {
    FuzzDevice device;
    FuzzServices services;
    services.Attach(device);
    device.RefreshStatus();
    // Each reply may lead the device to its next read. The result is ignored, so a cycle that
    // needs fewer than six replies is fine.
    for (int reply = 0; reply < 6; ++reply) AnswerLastRead(device, services, SampleRegisters());
    const Json::Value document = CheckedDocument(device);
    const std::vector<std::string> members = document.getMemberNames();
    std::vector<std::string> names;
    std::copy_if(members.begin(), members.end(), std::back_inserter(names),
                 [&](const std::string& name) { return document[name].isNumeric(); });
    return names;
}

}  // namespace

void SilenceStandardOutput() {
    // Never destroyed: standard output is flushed once more after every
    // static object is gone.
    static test_support::DiscardingBuffer* const discard = new test_support::DiscardingBuffer();
    std::cout.rdbuf(discard);
}

void KeepOffTheNetwork() {
    // Without the privilege, a user namespace of its own gives the process
    // the right to make a network namespace inside it (while it runs one
    // thread only); the two are asked for one after the other.
    if (unshare(CLONE_NEWNET) == 0) return;
    if (unshare(CLONE_NEWUSER) == 0 && unshare(CLONE_NEWNET) == 0) return;
    // errno still belongs to the last unshare that failed.
    std::fprintf(stderr, "no network of its own (%s): server names resolve as the system does\n",
                 std::strerror(errno));
}

void Fail(const char* what) {
    std::fprintf(stderr, "fuzz check failed: %s\n", what);
    std::abort();
}

const std::vector<std::uint16_t>& SampleRegisters() {
    static const std::vector<std::uint16_t> registers = [] {
        std::vector<std::uint16_t> words(4251, 0);
        for (std::size_t address = 0; address < words.size(); ++address) {
            // Gives each address a different word: address 10 holds 71, and the last one, 4250,
            // holds 29751, which still fits 16 bits.
            words[address] = static_cast<std::uint16_t>(address * 7 + 1);
        }
        words[5] = 5000;   // feed A frequency, low word
        words[7] = 23050;  // feed A phase A voltage, low word
        words[4093] = 1;   // feed A surge protector switch alarm
        words[4097] = 3;   // feed A breaker open
        words[4245] = 253;
        return words;
    }();
    return registers;
}

std::int32_t ModeOf(std::uint8_t selector) {
    static const std::int32_t kModes[] = {1, 3, 5, 0};
    return kModes[selector % 4];
}

void FillMaps(FuzzDevice& device) {
    // Made once, on a device of its own; each input's device gets copies.
    static const FuzzDevice* const filled = [] {
        static const char* const kAlarms[] = {
            "A路进线防雷器开关告警", "B路进线防雷器开关告警", "系统总告警",
            "A路进线总开关告警",     "A路进线总开关分闸",     "A路进线防雷器告警",
            "B路进线总开关告警",     "B路进线总开关分闸",     "B路进线防雷器告警"};
        auto* maps = new FuzzDevice();
        int number = 0;
        for (const std::string& signal : NumericSignals()) {
            // Starting from 1001 keeps the number four digits wide: the fifth signal gets
            // "052101005", and its limits "052101005001" and "052101005003".
            const std::string id = "05210" + std::to_string(1000 + ++number);
            maps->aiSignalIdMap_[signal] = {id, signal};
            if (number % 5 == 0) {
                maps->upThresholdMap_[signal] = ThresholdEntry(id + "001", 100.0f, 90.0f, false, 2);
                maps->lowThresholdMap_[signal] = ThresholdEntry(id + "003", 10.0f, 20.0f, false, 2);
            }
        }
        // The numbering runs on from the signals: after 20 of them the first alarm gets "0526121".
        for (const char* alarm : kAlarms)
            maps->alarmSignalIdMap_[alarm] = "05261" + std::to_string(++number);
        return maps;
    }();
    // Assignment replaces whatever the device's maps held before.
    device.aiSignalIdMap_ = filled->aiSignalIdMap_;
    device.upThresholdMap_ = filled->upThresholdMap_;
    device.lowThresholdMap_ = filled->lowThresholdMap_;
    device.alarmSignalIdMap_ = filled->alarmSignalIdMap_;
}

bool AnswerLastRead(FuzzDevice& device, const FuzzServices& services,
                    const std::vector<std::uint16_t>& registers) {
    int start = 0;
    int count = 0;
    if (!services.LastCallWasRead(start, count)) return false;
    // Checked before the pointer below is formed. Both signs are tested before the casts, and the
    // sum is taken in size_t so that it cannot overflow an int. With 4251 registers, start 4250
    // and count 1 pass, count 2 fails.
    Check(start >= 0 && count >= 0 &&
              static_cast<std::size_t>(start) + static_cast<std::size_t>(count) <= registers.size(),
          "a read beyond the register map");
    device.DeliverReply(registers.data() + start, static_cast<std::size_t>(count));
    return true;
}

Json::Value CheckedDocument(FuzzDevice& device) {
    // Allocated once: a fresh 64 KiB per call cost more than the document.
    static std::vector<char> text(1 << 16);
    // Starts at -1 so that a call that succeeds without setting the length fails the check below.
    int outLen = -1;
    const int result =
        device.DeviceIoControl(801, nullptr, 0, text.data(), static_cast<int>(text.size()), outLen);
    Check(result == 0, "code 801 failed with a buffer of 64 KiB");
    Check(outLen > 0 && outLen <= static_cast<int>(text.size()),
          "code 801 length outside the buffer");
    Json::Value document;
    Json::Reader reader;
    // Parsing stops at outLen, so text left in the shared buffer by an earlier, longer document is
    // not read.
    Check(reader.parse(text.data(), text.data() + outLen, document, false),
          "code 801 text does not parse");
    Check(document.isObject() || document.isNull(), "code 801 text is no object");
    return document;
}

// Expects a refusal every time: a returned value fails, and so does an out_of_range whose text is
// not exactly one of the three. Other exception types are not caught here and reach the caller.
void CheckValueQuery(const FuzzDevice& device) {
    try {
        device.Get_Value(1, "any");
    } catch (const std::out_of_range& error) {
        const std::string message = error.what();
        Check(message == "数据未就绪" || message == "不支持变量" || message == "数据已超时",
              "value query with an unknown message");
        return;
    }
    Fail("value query returned a value");
}

}  // namespace fuzz
