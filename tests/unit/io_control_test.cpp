#include <climits>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <json/reader.h>
#include <boost/date_time/posix_time/posix_time.hpp>

#include "config_test_support.h"
#include "device_fixture.h"

namespace {

class IoControl : public DeviceTest {
protected:
    int Call(int code, const void* in, int inLen, void* out, int outCap) {
        // A value that no call here reports, so a test can tell an outLen left alone from one set
        // to 0.
        outLen = -99;
        CoutCapture capture;
        const int result = device.DeviceIoControl(code, in, inLen, out, outCap, outLen);
        printed = capture.Text();
        return result;
    }
    // Passes the bytes without a terminating NUL and offers no output buffer, so an empty text
    // arrives with length 0.
    int CallText(int code, const std::string& text) {
        return Call(code, text.data(), static_cast<int>(text.size()), nullptr, 0);
    }
    // Completes a cycle without any replies, so the record keeps its zeros. The fixed time is set
    // after RoundDone so that it is the one that stands.
    void CompleteACycleAt(const char* time) {
        CoutCapture quiet;
        device.RoundDone();
        device.SetDataTime(boost::posix_time::time_from_string(time));
    }

    int outLen = 0;
    std::string printed;
};

}  // namespace

TEST_F(IoControl, EveryCallPrintsItsCodeFirst) {
    for (int code : {801, 803, 206, 210, 310, 320, 207, -5}) {
        Call(code, nullptr, 0, nullptr, 0);
        // Cuts the output after its first line. Without a newline, find gives npos, npos + 1 wraps
        // to 0, and the empty text fails the comparison.
        EXPECT_EQ(printed.substr(0, printed.find('\n') + 1),
                  "qk52v_dr::DeviceIoControl " + std::to_string(code) + "\n");
    }
}

TEST_F(IoControl, SingleWriteIssuesTheRegisterWrite) {
    const std::uint16_t words[] = {4097, 1};
    EXPECT_EQ(Call(206, words, 4, nullptr, 0), 0);
    // The full list matters here: the port is opened before the write, and nothing else is called.
    EXPECT_EQ(services.Events(), (std::vector<std::string>{"OpenPort", "write_register"}));
    const auto& write = services.Calls()[1];
    EXPECT_EQ(write.args[0].asInt(), 4097);
    EXPECT_EQ(write.args[1].asInt(), 1);
    EXPECT_EQ(device.requestTag_, 206);
    EXPECT_EQ(device.WriteResult(), -1);
    EXPECT_EQ(outLen, -99) << "outLen is not written";

    // Six bytes hold three words, and the third one, 77, is ignored. The value 65535 would show as
    // -1 if the word were treated as signed.
    const std::uint16_t extra[] = {9, 65535, 77};
    EXPECT_EQ(Call(206, extra, 6, nullptr, 0), 0) << "longer input: the first two words count";
    EXPECT_EQ(services.Calls().back().args[1].asInt(), 65535);
}

// Every count goes to the host, none and more than one frame carries
// included: the host's Modbus layer decides what it sends.
TEST_F(IoControl, BlockWriteCountsWordsAfterTheAddress) {
    struct Case {
        std::vector<std::uint16_t> words;
        int inLen;
        int count;
    };
    std::vector<std::uint16_t> largest = {100};
    for (int i = 1; i <= 124; ++i) largest.push_back(static_cast<std::uint16_t>(1000 + i));
    const Case cases[] = {
        {{100, 7, 8, 9}, 9, 3},
        {{100, 7, 8, 9}, 8, 3},
        {{100, 7}, 4, 1},
        {{100, 7}, 5, 1},
        {{100}, 2, 0},
        {{100}, 3, 0},
        {largest, 2 + 2 * 123, 123},
        {largest, 2 + 2 * 124, 124},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "inLen " << c.inLen);
        std::vector<unsigned char> input(c.words.size() * 2 + 1, 0xEE);
        std::memcpy(input.data(), c.words.data(), 2 * c.words.size());
        services.Clear();
        EXPECT_EQ(Call(210, input.data(), c.inLen, nullptr, 0), 0);
        EXPECT_EQ(services.Events(), (std::vector<std::string>{"OpenPort", "write_registers"}));
        const auto writes = services.Named("write_registers");
        ASSERT_EQ(writes.size(), 1u);
        EXPECT_EQ(writes[0].args[0].asInt(), 100);
        EXPECT_EQ(writes[0].args[1].asInt(), c.count);
        std::vector<std::uint16_t> values;
        for (const auto& v : writes[0].args[2])
            values.push_back(static_cast<std::uint16_t>(v.asInt()));
        EXPECT_EQ(values,
                  std::vector<std::uint16_t>(c.words.begin() + 1, c.words.begin() + 1 + c.count));
        EXPECT_EQ(device.requestTag_, 210);
        EXPECT_EQ(device.WriteResult(), -1);
        // The acknowledgement echoes the count written.
        const std::uint16_t ack[] = {16, static_cast<std::uint16_t>(c.count)};
        device.DeliverReply(ack, 2);
        EXPECT_EQ(device.WriteResult(), 1);
    }
}

// Services that keep the address of the values a block write hands over.
class ValuesAddress : public host::RecordingServices {
public:
    const unsigned short* values = nullptr;
    void WriteRegisters(SPModbus& device, int start, int count,
                        const unsigned short* given) override {
        values = given;
        RecordingServices::WriteRegisters(device, start, count, given);
    }
};

// The host reads the values in the caller's buffer, right after the address;
// only where they do not lie on a word boundary is it handed a copy.
TEST(BlockWriteValues, AreTheCallersWordsOrACopyWhereTheyAreUnaligned) {
    ValuesAddress host;
    TestableDevice device;
    host.Attach(device);
    alignas(2) unsigned char buffer[1 + 2 * 3] = {};
    const std::uint16_t words[] = {100, 7, 8};
    for (const std::size_t offset : {0u, 1u}) {
        SCOPED_TRACE(testing::Message() << "offset " << offset);
        unsigned char* in = buffer + offset;
        std::memcpy(in, words, sizeof words);
        for (const int inLen : {6, 2}) {
            host.Clear();
            int outLen = 0;
            CoutCapture quiet;
            ASSERT_EQ(device.DeviceIoControl(210, in, inLen, nullptr, 0, outLen), 0);
            ASSERT_NE(host.values, nullptr) << "inLen " << inLen;
            if (offset == 0) {
                EXPECT_EQ(static_cast<const void*>(host.values), in + 2) << "inLen " << inLen;
            } else {
                EXPECT_EQ(reinterpret_cast<std::uintptr_t>(host.values) % 2, 0u);
            }
            const auto args = host.Named("write_registers")[0].args;
            EXPECT_EQ(args[1].asInt(), inLen / 2 - 1);
            EXPECT_EQ(args[2], ParseJson(inLen == 6 ? "[7, 8]" : "[]"));
        }
    }
}

TEST_F(IoControl, WritesWithTooShortOrMissingInputAreRefusedWithoutAWrite) {
    std::vector<std::uint16_t> words = {4097, 1};
    // Leave a recognisable state behind that a refused request must not touch:
    // an acknowledged write, then a read pending.
    Call(206, words.data(), 4, nullptr, 0);
    const std::uint16_t ack = 1;
    device.DeliverReply(&ack, 1);
    device.requestTag_ = 14;
    struct Case {
        const void* in;
        int code;
        int inLen;
    };
    const Case cases[] = {
        {words.data(), 206, 3},  {words.data(), 206, 0}, {nullptr, 206, 4},
        {words.data(), 206, -4}, {words.data(), 210, 1}, {words.data(), 210, 0},
        {nullptr, 210, 4},       {nullptr, 210, 2},      {words.data(), 210, -2},
    };
    for (const Case& c : cases) {
        services.Clear();
        EXPECT_EQ(Call(c.code, c.in, c.inLen, nullptr, 0), -1) << c.code << " inLen " << c.inLen;
        EXPECT_EQ(printed, "qk52v_dr::DeviceIoControl " + std::to_string(c.code) + "\n");
        EXPECT_TRUE(services.Calls().empty());
        EXPECT_EQ(device.requestTag_, 14);
        EXPECT_EQ(device.WriteResult(), 1);
    }
    // writeExpect_ unchanged: an acknowledgement of an earlier write still judges against it.
    Call(206, words.data(), 4, nullptr, 0);
    Call(206, words.data(), 2, nullptr, 0);
    Call(210, words.data(), 1, nullptr, 0);
    device.DeliverReply(&ack, 1);
    EXPECT_EQ(device.WriteResult(), 1);
}

TEST_F(IoControl, JsonRequestsAreVettedBeforeTheyReachTheHost) {
    // Differs from both 0 and the device's own -1, so a result of 42 can only come from the host's
    // handler.
    services.ioControlResult = 42;
    struct Case {
        int code;
        int mode;
        std::string text;
        int result;
    };
    // The text must parse, but it need not be an object or hold a signal_id: {"x":1} and [1,2]
    // both pass. Code 320 in mode 1 skips the parse, so even an empty text goes through.
    const Case cases[] = {
        {310, 1, R"({"signal_id":"a"})", 42},
        {310, 1, "", -1},
        {310, 1, "{not json", -1},
        {310, 5, R"({"x":1})", 42},
        {320, 1, "{not json", 42},
        {320, 1, "", 42},
        {320, 5, "{not json", -1},
        {320, 5, R"({"signal_id":"b"})", 42},
        {320, 3, R"([1,2])", 42},
    };
    for (const Case& c : cases) {
        ConfigureMode(device, c.mode);
        // Writes 5 and answers with 5, which brings the outcome to 1. Without this step the -1
        // checked at the end would prove nothing.
        const std::uint16_t words[] = {1, 5};
        Call(206, words, 4, nullptr, 0);
        const std::uint16_t ack = 5;
        device.DeliverReply(&ack, 1);
        services.Clear();
        EXPECT_EQ(CallText(c.code, c.text), c.result)
            << c.code << " mode " << c.mode << " " << c.text;
        // The tag changes for a refused text as well, and the port is opened before the verdict; a
        // refusal holds back just the forwarding.
        EXPECT_EQ(device.requestTag_, c.code);
        const auto events = services.Events();
        ASSERT_FALSE(events.empty());
        EXPECT_EQ(events[0], "OpenPort");
        const auto forwarded = services.Named("DeviceIoControl");
        ASSERT_EQ(forwarded.size(), c.result == -1 ? 0u : 1u);
        if (!forwarded.empty()) {
            EXPECT_EQ(forwarded[0].args[0].asInt(), c.code);
            // The host receives the original bytes, not a text written anew from the parsed value.
            EXPECT_EQ(forwarded[0].args[1].asString(), host::ToHex(c.text.data(), c.text.size()));
        }
        EXPECT_EQ(device.WriteResult(), -1) << "a vetted code clears the write outcome";
    }
}

TEST_F(IoControl, DocumentTextFitsExactlyOrReportsItsSize) {
    CompleteACycleAt("2024-03-05 07:08:09");
    std::vector<char> big(1 << 16);
    ASSERT_EQ(Call(801, nullptr, 0, big.data(), static_cast<int>(big.size())), 0);
    // Kept in a variable because each later Call overwrites outLen.
    const int length = outLen;
    const std::string text(big.data(), static_cast<std::size_t>(length));
    Json::Value parsed;
    ASSERT_TRUE(Json::Reader().parse(text, parsed));
    EXPECT_EQ(parsed["更新时间"].asString().empty(), false);
    EXPECT_EQ(text.back(), '\n');

    // One byte longer than the capacity passed below, so a terminator written past the text would
    // replace the last '#'.
    std::vector<char> exact(static_cast<std::size_t>(length) + 1, '#');
    EXPECT_EQ(Call(801, nullptr, 0, exact.data(), length), 0);
    EXPECT_EQ(std::string(exact.data(), static_cast<std::size_t>(length)), text);
    EXPECT_EQ(exact[static_cast<std::size_t>(length)], '#') << "no terminating NUL";

    // One byte too few gives -1, but outLen still reports the full size. A caller can thus ask
    // once for the size and call again with a buffer that fits.
    std::vector<char> small(static_cast<std::size_t>(length), '#');
    EXPECT_EQ(Call(801, nullptr, 0, small.data(), length - 1), -1);
    EXPECT_EQ(outLen, length);
    EXPECT_EQ(small[0], '#') << "nothing copied";

    EXPECT_EQ(Call(801, nullptr, 0, nullptr, length), -1) << "no buffer";
    EXPECT_EQ(outLen, length);
    EXPECT_TRUE(services.Named("OpenPort").empty());
    EXPECT_EQ(device.WriteResult(), -1);
}

TEST_F(IoControl, DocumentTextBuildsOnDemandInEveryMode) {
    // Sets the mode directly instead of through InitSetting, so no other setting changes.
    device.b_mode_ = 3;
    CompleteACycleAt("2024-03-05 07:08:09");
    EXPECT_TRUE(device.jsonData_.isNull()) << "mode 3 does not build at completion";
    Json::Value parsed;
    // The request for the text is what builds the document here, since the completion above left
    // it null.
    ASSERT_TRUE(Json::Reader().parse(DocumentText(), parsed));
    EXPECT_EQ(parsed.size(), 72u);

    // No cycle has completed on this device, so there is nothing to build and the null document is
    // written as the five characters "null\n".
    TestableDevice idle;
    int length = 0;
    char buffer[16];
    CoutCapture quiet;
    EXPECT_EQ(idle.DeviceIoControl(801, nullptr, 0, buffer, sizeof buffer, length), 0);
    EXPECT_EQ(std::string(buffer, static_cast<std::size_t>(length)), "null\n");
}

TEST_F(IoControl, DocumentAddressIsAPointerSizedValue) {
    CompleteACycleAt("2024-03-05 07:08:09");
    const int size = static_cast<int>(sizeof(Json::Value*));
    unsigned char out[16];
    std::memset(out, 0xCC, sizeof out);
    EXPECT_EQ(Call(803, nullptr, 0, out, size), 0);
    EXPECT_EQ(outLen, size);
    const Json::Value* address = nullptr;
    // Copied as bytes because a char array need not be aligned for a pointer.
    std::memcpy(&address, out, sizeof(void*));
    // The caller gets the address of the device's own member, not of a copy, so it sees later
    // rebuilds and must not use it after the device is gone.
    EXPECT_EQ(address, &device.jsonData_);
    EXPECT_TRUE(address->isObject());
    EXPECT_EQ(out[size], 0xCC);

    std::memset(out, 0xCC, sizeof out);
    EXPECT_EQ(Call(803, nullptr, 0, out, size - 1), -1);
    EXPECT_EQ(outLen, size);
    // The whole buffer keeps its filler: a refusal stores no part of the address, though outLen
    // tells the size needed.
    for (unsigned char byte : out) EXPECT_EQ(byte, 0xCC);
    EXPECT_EQ(Call(803, nullptr, 0, nullptr, size), -1);
    EXPECT_TRUE(services.Calls().empty() || services.Named("OpenPort").empty());
}

TEST_F(IoControl, OtherCodesReportTheWriteOutcomeThenGoToTheHost) {
    const std::uint16_t words[] = {4097, 1};
    Call(206, words, 4, nullptr, 0);
    const std::uint16_t ack = 1;
    device.DeliverReply(&ack, 1);
    services.ioControlResult = 17;
    // Empties the call log but leaves the result of 17 set above in place.
    services.Clear();

    std::int32_t out = 0;
    EXPECT_EQ(Call(207, nullptr, 0, &out, 4), 17);
    // The outcome of the acknowledged write, stored by the device, while the return value of 17 is
    // the host's.
    EXPECT_EQ(out, 1);
    EXPECT_EQ(outLen, 4);
    ASSERT_EQ(services.Named("DeviceIoControl").size(), 1u);
    EXPECT_EQ(services.Named("DeviceIoControl")[0].args[3].asInt(), 4);

    // The outcome takes four bytes. With room for three nothing is stored and outLen is 0, but the
    // host is still asked and its result returned.
    EXPECT_EQ(Call(207, nullptr, 0, &out, 3), 17);
    EXPECT_EQ(outLen, 0);
    EXPECT_EQ(Call(999, nullptr, 0, nullptr, 0), 17);
    EXPECT_EQ(outLen, 0);
    EXPECT_EQ(Call(207, nullptr, 0, nullptr, 4), 17) << "no buffer: nothing stored";
    EXPECT_EQ(outLen, 0);
    EXPECT_EQ(device.requestTag_, 206) << "only writes and vetted codes take the tag";
}

TEST_F(IoControl, FailedWriteShowsAsThree) {
    const std::uint16_t words[] = {4097, 1};
    Call(206, words, 4, nullptr, 0);
    // The write sent 1 and the answer carries 0, so the outcome becomes 3 rather than 1 or the
    // pending -1.
    const std::uint16_t wrong = 0;
    device.DeliverReply(&wrong, 1);
    std::int32_t out = 0;
    Call(207, nullptr, 0, &out, 4);
    EXPECT_EQ(out, 3);
}
