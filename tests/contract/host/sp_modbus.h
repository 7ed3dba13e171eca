#pragma once

#include <cstdint>
#include <cstdio>

#include "host/smd_sp_device.h"

// Modbus-RTU master over the serial port.
class SPModbus : public SMDSPDevice {
public:
    // The contract names the tag type, not its kind: an enumeration here, so
    // a device must convert its tags explicitly, as it may for an integer.
    enum tab_type : int {};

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

protected:
    std::uint8_t slaveAddr_;
    tab_type requestTag_;
    std::uint16_t replyRegs_[125];
};
