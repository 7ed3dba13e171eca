/*
 * Defines both destructors out of line, which gives the interfaces' virtual tables one home.
 */
#include "host/services.h"

namespace host {

ModbusTransport::~ModbusTransport() = default;
HostSink::~HostSink() = default;

}  // namespace host
