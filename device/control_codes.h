#pragma once

// Control codes of DeviceIoControl that the device answers itself and that a
// host issues to it.
namespace control_code {

constexpr int kWriteOneRegister = 206;    // in: address, value (two words)
constexpr int kWriteOutcome = 207;        // any code the device leaves to the host: out holds
                                          // the outcome of the last write
constexpr int kWriteRegisterBlock = 210;  // in: first address, then one word per register
constexpr int kDocumentText = 801;        // out: the signal document as JSON text
constexpr int kDocumentAddress = 803;     // out: the address of the signal document

}  // namespace control_code
