// Reply frames put together from bytes as they come in, without a line:
// each function's length, exception replies, frames back to back, and the
// Modbus TCP header's length.
#include <gtest/gtest.h>

#include "tools/drvhost/line/reply_assembler.h"

namespace e2e {
namespace reply_assembler {
namespace {

using Bytes = std::vector<unsigned char>;

struct AssemblyCase {
    const char* name;
    drvhost::FrameLengthRule rule;
    Bytes bytes;                // as they come in
    std::size_t chunk;          // fed this many at a time
    std::vector<Bytes> frames;  // what comes out, in order
    std::size_t left;           // held at the end, part of a frame
};

void PrintTo(const AssemblyCase& assembly, std::ostream* out) {
    *out << assembly.name;
}

class Assembly : public ::testing::TestWithParam<AssemblyCase> {};

TEST_P(Assembly, FramesComeOutWholeWhateverTheChunks) {
    const AssemblyCase& c = GetParam();
    drvhost::ReplyAssembler assembler(c.rule);
    std::vector<Bytes> frames;
    Bytes frame;
    for (std::size_t at = 0; at < c.bytes.size(); at += c.chunk) {
        const std::size_t size = std::min(c.chunk, c.bytes.size() - at);
        EXPECT_LE(size, assembler.Wanted(c.chunk)) << "fed past a frame's end at " << at;
        assembler.Feed(c.bytes.data() + at, size);
        while (assembler.Next(frame)) frames.push_back(frame);
    }
    EXPECT_EQ(frames, c.frames);
    EXPECT_EQ(assembler.Held(), c.left);
}

// A read reply of one register, an exception, a write's echo, another
// function, and Modbus TCP frames (header, unit, PDU).
const Bytes kRead{1, 3, 2, 0, 42, 0x38, 0x43};
const Bytes kException{1, 0x83, 2, 0xC0, 0xF1};
const Bytes kEcho{1, 6, 0, 1, 0, 3, 0x98, 0x0B};
const Bytes kOther{1, 0x2B, 0x11, 0x22};
const Bytes kMbapRead{0, 1, 0, 0, 0, 5, 1, 3, 2, 0, 42};
const Bytes kMbapException{0, 2, 0, 0, 0, 3, 1, 0x83, 2};

Bytes Joined(std::initializer_list<Bytes> parts) {
    Bytes all;
    for (const Bytes& part : parts) all.insert(all.end(), part.begin(), part.end());
    return all;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Assembly,
    ::testing::Values(
        AssemblyCase{"read reply at once", drvhost::RtuReplyLength, kRead, 256, {kRead}, 0},
        AssemblyCase{"read reply byte by byte", drvhost::RtuReplyLength, kRead, 1, {kRead}, 0},
        AssemblyCase{"exception", drvhost::RtuReplyLength, kException, 2, {kException}, 0},
        AssemblyCase{"write echo", drvhost::RtuReplyLength, kEcho, 3, {kEcho}, 0},
        AssemblyCase{"unknown function", drvhost::RtuReplyLength, kOther, 256, {kOther}, 0},
        AssemblyCase{"two frames back to back",
                     drvhost::RtuReplyLength,
                     Joined({kException, kRead}),
                     256,
                     {kException, kRead},
                     0},
        AssemblyCase{"a frame and the start of the next",
                     drvhost::RtuReplyLength,
                     Joined({kEcho, Bytes{1, 3}}),
                     256,
                     {kEcho},
                     2},
        AssemblyCase{"length not told yet", drvhost::RtuReplyLength, Bytes{1}, 1, {}, 1},
        AssemblyCase{"Modbus TCP reply", drvhost::MbapFrameLength, kMbapRead, 4, {kMbapRead}, 0},
        AssemblyCase{"Modbus TCP frames back to back",
                     drvhost::MbapFrameLength,
                     Joined({kMbapException, kMbapRead}),
                     256,
                     {kMbapException, kMbapRead},
                     0},
        AssemblyCase{"Modbus TCP header cut short",
                     drvhost::MbapFrameLength,
                     Bytes{0, 1, 0, 0, 0},
                     256,
                     {},
                     5}));

// A new exchange forgets what an earlier one left.
TEST(Assembler, ClearForgetsWhatWasHeld) {
    drvhost::ReplyAssembler assembler(drvhost::RtuReplyLength);
    assembler.Feed(kRead.data(), 3);
    assembler.Clear();
    assembler.Feed(kException.data(), kException.size());
    Bytes frame;
    ASSERT_TRUE(assembler.Next(frame));
    EXPECT_EQ(frame, kException);
}

}  // namespace
}  // namespace reply_assembler
}  // namespace e2e
