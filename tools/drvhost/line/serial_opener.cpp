#include "tools/drvhost/line/serial_opener.h"

#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include "tools/common/command_line.h"
#include "tools/drvhost/line/port_holder.h"

namespace drvhost {

SerialOpener::SerialOpener(const LineSettings& settings) : port_(settings.port) {
    ctx_ =
        modbus_new_rtu(settings.port.c_str(), settings.baud, settings.parity, 8, settings.stopBits);
    if (ctx_ == nullptr) {
        throw tools::UsageError("cannot open serial port " + settings.port + ": " +
                                modbus_strerror(errno));
    }
}

SerialOpener::~SerialOpener() {
    Shut();
    modbus_free(ctx_);
}

bool SerialOpener::Absent() const {
    struct stat info {};
    return stat(port_.c_str(), &info) != 0 && errno == ENOENT;
}

void SerialOpener::Close() {
    Shut();
}

void SerialOpener::Shut() {
    // The exclusive mode belongs to the port, not to this descriptor: undo it
    // so that the next program may open the port.
    if (fd_ >= 0) ioctl(fd_, TIOCNXCL);
    modbus_close(ctx_);
    fd_ = -1;
}

int SerialOpener::Open(std::string& reason) {
    if (modbus_connect(ctx_) != 0) {
        const int failure = errno;
        // EBUSY: the port is open exclusively, by another process or by this
        // run on another line.
        const std::string inUse = failure == EBUSY ? PortInUse(port_) : std::string();
        reason = inUse.empty() ? modbus_strerror(failure) : inUse;
        return -1;
    }
    fd_ = modbus_get_socket(ctx_);
    // The lock before the exclusive mode: the mode belongs to the port, so
    // set on a port that another process holds it would shut that process
    // out of its own port when it next opens it.
    if (flock(fd_, LOCK_EX | LOCK_NB) != 0) {
        const int failure = errno;
        const std::string inUse = PortInUse(port_);
        modbus_close(ctx_);
        fd_ = -1;
        if (failure != EWOULDBLOCK) {
            reason = std::string("cannot lock it: ") + std::strerror(failure);
        } else {
            reason = inUse.empty() ? "in use by another process" : inUse;
        }
        return -1;
    }
    // No one else may open the port while it is ours; a process allowed to
    // override that is still kept out by the lock.
    ioctl(fd_, TIOCEXCL);
    return fd_;
}

}  // namespace drvhost
