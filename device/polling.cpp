/*
 * Runs the polling cycle as a chain in which the reply to one read sends the next. RefreshStatus
 * sends the first read; process_payload goes by requestTag_, not by its arguments, to store the
 * words in data_ and move on, until the last reply ends the round. Write replies arrive through
 * the same method and are judged against writeExpect_.
 */
#include <cstddef>
#include <cstring>

#include "device/qk52v_dr.h"

namespace {

// One read of the polling cycle: its tag, its registers and where its words
// land in the record.
struct ReadStep {
    int tag;
    int start;
    int count;
    std::size_t offset;
    constexpr std::size_t Bytes() const { return 2 * static_cast<std::size_t>(count); }
};

// StepOf indexes this table by tag minus 11, so tags must stay consecutive and in order: tag 14 is
// entry 3.
constexpr ReadStep kReadPlan[] = {
    {11, 0, 4, offsetof(qk52v_dr_Data_t, hw_code)},
    {12, 4, 44, offsetof(qk52v_dr_Data_t, feed_a)},
    {13, 74, 44, offsetof(qk52v_dr_Data_t, feed_b)},
    {14, 4245, 6, offsetof(qk52v_dr_Data_t, temperature)},
    {15, 4093, 1, offsetof(qk52v_dr_Data_t, spd_switch_a)},
    {16, 4095, 6, offsetof(qk52v_dr_Data_t, spd_switch_b)},
};
constexpr int kFirstReadTag = 11;
constexpr int kLastReadTag = 16;
constexpr int kSingleWriteTag = 206;
constexpr int kBlockWriteTag = 210;
constexpr std::uint16_t kBlockWriteFunction = 16;

static_assert(kReadPlan[5].offset + kReadPlan[5].Bytes() == offsetof(qk52v_dr_Data_t, update_time),
              "the reads fill the record up to its time");

const ReadStep& StepOf(int tag) {
    return kReadPlan[tag - kFirstReadTag];
}

}  // namespace

int qk52v_dr::RefreshStatus() {
    SMDSPDevice::RefreshStatus();
    requestTag_ = static_cast<tab_type>(kFirstReadTag);
    modbus_read_registers(StepOf(kFirstReadTag).start, StepOf(kFirstReadTag).count);
    return 1;
}

void qk52v_dr::StoreReply(int tag) {
    const ReadStep& step = StepOf(tag);
    // The words land unconverted in the packed record: tag 12 copies 88 bytes to offset 12, the
    // whole of feed_a.
    std::memcpy(reinterpret_cast<unsigned char*>(&data_) + step.offset, replyRegs_, step.Bytes());
}

void qk52v_dr::JudgeWriteAck(bool confirmed) {
    // Until this runs, writeResult_ holds the -1 set when the write was requested.
    writeResult_ = confirmed ? 1 : 3;
    Reset();
}

int qk52v_dr::process_payload(tab_type, unsigned int) {
    const int tag = static_cast<int>(requestTag_);
    if (tag >= kFirstReadTag && tag < kLastReadTag) {
        StoreReply(tag);
        // The tag moves on before the read is issued, so the coming reply is matched to the new
        // step.
        requestTag_ = static_cast<tab_type>(tag + 1);
        modbus_read_registers(StepOf(tag + 1).start, StepOf(tag + 1).count);
        return 1;
    }
    if (tag == kLastReadTag) {
        StoreReply(tag);
        RoundDone();
        return 0;
    }
    if (tag == kSingleWriteTag) {
        JudgeWriteAck(replyRegs_[0] == writeExpect_);
        return 0;
    }
    if (tag == kBlockWriteTag) {
        // For a block write, writeExpect_ holds the number of registers, not a value.
        JudgeWriteAck(replyRegs_[0] == kBlockWriteFunction && replyRegs_[1] == writeExpect_);
        return 0;
    }
    return 1;
}
