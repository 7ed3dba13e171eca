#pragma once

// What every measurement of the driver starts from: a device built from the
// example configuration, attached to host services that do nothing, fed
// register values of a live unit, with its standard output thrown away.
#include <cstdint>
#include <string>
#include <vector>

#include <json/value.h>

#include "bench/null_services.h"
#include "device/qk52v_dr.h"
#include "tests/support/quiet_output.h"

namespace bench {

// The device with the two handles a measurement needs.
class BenchDevice : public qk52v_dr {
public:
    // Makes the next completion rebuild the document, as every cycle of a host
    // that polls a device less often than once a second does; without it,
    // cycles within one second would skip the build.
    void ForgetDocument();
    // The signal ids of the signal map, for the host's report settings.
    std::vector<std::string> SignalIds() const;
};

// Register words of one cycle, by register address (0 to 4250).
using Registers = std::vector<std::uint16_t>;
// A unit in normal operation.
Registers CalmRegisters();
// The same unit with every analogue value moved and breakers and surge
// protectors in alarm: alternating the two makes every cycle report values
// and raise or clear thresholds.
Registers TrippedRegisters();
// The unit in normal operation with every analogue value moved a little: with
// CalmRegisters, the cycles of a unit whose states stay as they are.
Registers DriftedRegisters();

// An example settings file, for example "settings-mode1.json".
Json::Value ExampleSettings(const std::string& name);

// Configures `device` from the example settings of `mode` (1: the example
// signal map, read from a scratch working directory; 5: the example
// thresholds). Standard output is thrown away meanwhile.
void Configure(BenchDevice& device, int mode);

// Gives the host's analogue-report settings to every signal of the map, so
// that the report check of mode 1 has work to do.
void AddReportSettings(BenchDevice& device);

// A device on null services, configured for `mode`, in mode 1 with the
// host's report settings.
struct ConfiguredDevice {
    explicit ConfiguredDevice(int mode);
    NullServices services;
    BenchDevice device;
};

// One polling cycle: RefreshStatus and the six replies from `registers`.
void RunCycle(BenchDevice& device, NullServices& services, const Registers& registers);

}  // namespace bench
