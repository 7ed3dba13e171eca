#pragma once

namespace drvhost {

// Seconds one character takes on the line: a start bit, 8 data bits, the
// parity bit if any and the stop bits.
inline double CharacterSeconds(int baud, char parity, int stopBits) {
    return (1.0 + 8.0 + (parity == 'N' ? 0.0 : 1.0) + stopBits) / baud;
}

// The silence a Modbus RTU master keeps before each request: 3.5 character
// times, and a fixed 1.75 ms above 19200 baud, where the character time
// would ask for more precision than a UART's timing gives.
inline double DefaultFrameSilence(int baud, char parity, int stopBits) {
    constexpr double kFastLineSilence = 0.00175;
    return baud > 19200 ? kFastLineSilence : 3.5 * CharacterSeconds(baud, parity, stopBits);
}

}  // namespace drvhost
