/*
 * Puts a device's register reads and writes into a queue instead of carrying them out, so the
 * caller can fetch them one by one with Take, oldest first. Each call is logged and flushed before
 * its request is queued.
 */
#include "tools/drvhost/queued_transport.h"

namespace drvhost {

std::optional<ModbusRequest> QueuedTransport::Take() {
    // An empty queue is a normal answer, not an error: the device has nothing more to ask.
    if (queue_.empty()) return std::nullopt;
    ModbusRequest request = std::move(queue_.front());
    queue_.pop_front();
    return request;
}

bool QueuedTransport::OpenPort(SPModbus&) {
    return portOpen_;
}

void QueuedTransport::ReadRegisters(SPModbus& device, int start, int count) {
    log_.Shapes().ReadRegisters(device, start, count);
    log_.Flush();
    queue_.push_back({ModbusRequest::Kind::ReadHolding, start, count, {}});
}

void QueuedTransport::WriteRegister(SPModbus& device, int address, int value) {
    log_.Shapes().WriteRegister(device, address, value);
    log_.Flush();
    // The value is cut to its low 16 bits, so -1 is queued as 65535.
    queue_.push_back(
        {ModbusRequest::Kind::WriteSingle, address, 1, {static_cast<std::uint16_t>(value)}});
}

void QueuedTransport::WriteRegisters(SPModbus& device, int start, int count,
                                     const unsigned short* values) {
    log_.Shapes().WriteRegisters(device, start, count, values);
    log_.Flush();
    ModbusRequest request{ModbusRequest::Kind::WriteMultiple, start, count, {}};
    // With a null pointer or a count of zero or less the value list stays empty, but the request
    // is still queued with the count as given.
    if (values != nullptr && count > 0) request.values.assign(values, values + count);
    queue_.push_back(std::move(request));
}

}  // namespace drvhost
