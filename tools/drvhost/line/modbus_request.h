#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace drvhost {

// One request a device asked for, waiting to go out on the line.
struct ModbusRequest {
    enum class Kind { ReadHolding, WriteSingle, WriteMultiple };

    Kind kind = Kind::ReadHolding;
    int start = 0;
    int count = 0;
    std::vector<std::uint16_t> values;  // what a write sends
    std::uint8_t slave = 1;             // the address it goes to
    // A probe of a slave that stopped answering: waits only as long as a
    // prompt slave takes to answer, not the line's whole timeout.
    bool probe = false;

    int Function() const;
    // Function code and data: the frame without slave address and CRC.
    std::vector<unsigned char> Pdu() const;
    // For messages: "read 4245 count 6", "write 4097 = 1", "write 100 count 3".
    std::string Describe() const;
};

// Why no frame can carry the request, or an empty text when one can: a block
// write carries 1 to 123 registers, and as many values as its count. A line
// never sends such a request; it fails as a write that was not made.
std::string RequestFault(const ModbusRequest& request);

// Why a reply frame (slave address to CRC) does not answer the request, or
// an empty text when it does. The device itself judges the echoed values.
std::string ReplyFault(const ModbusRequest& request, const std::vector<unsigned char>& frame,
                       std::uint8_t slave);

// A whole, undamaged frame that belongs to another exchange: from another
// slave, to another function, or a read reply of another length (a late
// answer to an earlier request). A line drops it and goes on waiting.
bool BelongsElsewhere(const ModbusRequest& request, const std::vector<unsigned char>& frame);

// The slave answered the request: a whole frame from it to this request,
// its reply or its exception.
bool IsAnswer(const ModbusRequest& request, const std::vector<unsigned char>& frame);

}  // namespace drvhost
