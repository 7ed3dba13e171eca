/*
 * Turns the device's read and write calls into ModbusRequest entries at the back of a queue, from
 * which Take hands them out in the order they were made. Each call is logged when it is queued, so
 * the log shows what the device asked for even if the request is cleared before it is sent. The
 * queue has no lock: the device's calls and Take must come from one thread.
 */
#include "tools/drvhost/poll/queued_transport.h"

#include "host/sp_modbus.h"

namespace drvhost {

std::optional<ModbusRequest> QueuedTransport::Take() {
    if (queue_.empty()) return std::nullopt;
    ModbusRequest request = std::move(queue_.front());
    queue_.pop_front();
    return request;
}

bool QueuedTransport::OpenPort(SPModbus&) {
    return portOpen_;
}

void QueuedTransport::ReadRegisters(SPModbus& device, int start, int count) {
    log_.Record([&] { return host::ShapeRead(start, count); });
    queue_.push_back({ModbusRequest::Kind::ReadHolding, start, count, {}, device.SlaveAddr()});
}

void QueuedTransport::WriteRegister(SPModbus& device, int address, int value) {
    log_.Record([&] { return host::ShapeWriteRegister(address, value); });
    queue_.push_back({ModbusRequest::Kind::WriteSingle,
                      address,
                      1,
                      {static_cast<std::uint16_t>(value)},
                      device.SlaveAddr()});
}

void QueuedTransport::WriteRegisters(SPModbus& device, int start, int count,
                                     const unsigned short* values) {
    log_.Record([&] { return host::ShapeWriteRegisters(start, count, values); });
    ModbusRequest request{ModbusRequest::Kind::WriteMultiple, start, count, {}, device.SlaveAddr()};
    // The values are copied, since the request outlives this call and the device's buffer may not.
    if (values != nullptr && count > 0) request.values.assign(values, values + count);
    queue_.push_back(std::move(request));
}

}  // namespace drvhost
