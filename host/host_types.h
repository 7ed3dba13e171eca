#pragma once

#include <cstdint>
#include <string>

#include "host/host_api.h"

class SMDController;

// Line parity of a serial port.
enum class EnumParity { None, Even, Odd };

// One rule that the host's threshold operations queue during a cycle and
// process in its batch check.
struct HOST_API rule_value {
    std::string alarmId;
    std::string name;
    float value = 0.0f;
    int level = 0;
};
