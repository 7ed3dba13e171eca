#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "host/host_api.h"
#include "host/smd_sp_device.h"

// Modbus RTU master on the serial port. Requests go out through the attached
// transport; replies come back through process() (a raw RTU frame) or
// DeliverReply() (decoded words), which fill replyRegs_ and call the device's
// process_payload. process() refuses, through on_error(), a frame that does
// not answer the request sent last, so a device never sees a short read.
class HOST_API SPModbus : public SMDSPDevice {
public:
    using tab_type = int;
    static constexpr std::size_t kMaxReplyWords = 125;

    SPModbus();
    ~SPModbus() override;

    bool InitSetting(const Json::Value& settings) override;
    int process(unsigned char* data, unsigned int len) override;

    virtual int process_payload(tab_type tag, unsigned int wordCount) = 0;
    virtual int on_error() {
        std::puts("SPModbus get error");
        return 0;
    }

    void modbus_read_registers(int start, int count);
    void modbus_write_register(int address, int value);
    void modbus_write_registers(int start, int count, const unsigned short* values);

    // Host-side delivery and inspection, not part of the virtual table.
    // Copies up to kMaxReplyWords words into replyRegs_ and hands them to
    // process_payload; returns its result.
    int DeliverReply(const std::uint16_t* words, std::size_t count);
    tab_type RequestTag() const { return requestTag_; }
    std::uint8_t SlaveAddr() const { return slaveAddr_; }
    void SetSlaveAddr(std::uint8_t address) { slaveAddr_ = address; }

protected:
    std::uint8_t slaveAddr_ = 0;  // unset until the device or the host gives it
    tab_type requestTag_ = 0;
    std::uint16_t replyRegs_[kMaxReplyWords] = {};

private:
    // Whether a decoded reply of `function` with `words` answers the request
    // sent last: the same function and, for a read, as many registers.
    bool AnswersRequest(unsigned char function, std::size_t words) const;

    unsigned char sentFunction_ = 0;
    int sentCount_ = 0;
};
