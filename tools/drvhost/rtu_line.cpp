#include "tools/drvhost/rtu_line.h"

#include <cerrno>

#include "tools/common/command_line.h"

namespace drvhost {

RtuLine::RtuLine(const LineSettings& settings) : port_(settings.port), slave_(settings.slave) {
    ctx_ = modbus_new_rtu(settings.port.c_str(), settings.baud, settings.parity, 8, 1);
    if (ctx_ == nullptr) {
        throw tools::UsageError("cannot open serial port " + settings.port + ": " +
                                modbus_strerror(errno));
    }
    if (modbus_connect(ctx_) != 0) {
        const std::string reason = modbus_strerror(errno);
        modbus_free(ctx_);
        throw tools::UsageError("cannot open serial port " + settings.port + ": " + reason);
    }
    modbus_set_slave(ctx_, settings.slave);
    modbus_set_response_timeout(ctx_, static_cast<std::uint32_t>(settings.timeoutMs / 1000),
                                static_cast<std::uint32_t>(settings.timeoutMs % 1000) * 1000);
}

RtuLine::~RtuLine() {
    modbus_close(ctx_);
    modbus_free(ctx_);
}

namespace {

// Timeouts and Modbus protocol errors leave the port usable; anything else
// (EIO, EBADF, ...) means the device behind it is gone.
bool PortFailed(int error) {
    return error != ETIMEDOUT && error < MODBUS_ENOBASE;
}

}  // namespace

bool RtuLine::Reopen(std::string& error) {
    modbus_close(ctx_);
    if (modbus_connect(ctx_) != 0) {
        error = "cannot reopen serial port " + port_ + ": " + modbus_strerror(errno);
        return false;
    }
    broken_ = false;
    settled_ = false;
    return true;
}

bool RtuLine::Exchange(const ModbusRequest& request, std::vector<unsigned char>& reply,
                       std::string& error) {
    reply.clear();
    if (broken_ && !Reopen(error)) return false;
    frame_.assign(1, static_cast<unsigned char>(slave_));
    const auto pdu = request.Pdu();
    frame_.insert(frame_.end(), pdu.begin(), pdu.end());
    // Whatever a late reply left on the line must not pass for this one's.
    // Only an exchange that did not end in an answer to its request can leave
    // one: the slave speaks only when asked, and libmodbus reads exactly the
    // frame its header announces, so after an answer the line holds nothing
    // and a flush there would only cost a call per request.
    if (!settled_) modbus_flush(ctx_);
    settled_ = false;
    if (modbus_send_raw_request(ctx_, frame_.data(), static_cast<int>(frame_.size())) < 0) {
        broken_ = PortFailed(errno);
        error = std::string("send failed: ") + modbus_strerror(errno);
        return false;
    }
    unsigned char frame[MODBUS_RTU_MAX_ADU_LENGTH];
    const int length = modbus_receive_confirmation(ctx_, frame);
    if (length < 0) {
        broken_ = PortFailed(errno);
        error = errno == ETIMEDOUT   ? "timeout"
                : errno == EMBBADCRC ? "CRC error"
                                     : modbus_strerror(errno);
        return false;
    }
    if (length == 0) {
        error = "reply from another slave";
        return false;
    }
    reply.assign(frame, frame + length);
    settled_ = ReplyFault(request, reply, static_cast<std::uint8_t>(slave_)).empty();
    return true;
}

}  // namespace drvhost
