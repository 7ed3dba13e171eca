#pragma once

// Host types the contract names. Their inner working is the host's; a field
// list appears only where the contract gives one.

class SMDController;

// Line parity of a serial port: the contract names the type, not its values.
enum class EnumParity;

// A rule that the host's threshold operations queue during a cycle; the
// device only hands the vector back to the host's batch check.
struct rule_value {
    unsigned char opaque[1];
};
