#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

namespace drvhost {

// Standard error, shared by the line threads: whole lines, never
// interleaved.
class Console {
public:
    // "drvhost: LINE"
    void Say(const std::string& line);
    // Text as it is; it ends its own lines.
    void Write(const std::string& text);

private:
    std::mutex mutex_;
};

// A number with `decimals` places: "0.153".
std::string Fixed(double value, int decimals);

// Seconds for people: "5 s", "0.5 s".
std::string SecondsText(double seconds);

// How messages name a device: by its name (the site file's), else as "line
// /dev/ttyUSB0 slave 2 (data id 102)".
std::string DeviceName(const std::string& name, const std::string& port, int slave,
                       std::uint32_t dataId);

// How a write to the device `device` (DeviceName) ended: "write to register
// 40 (2 values) of bay1-pdu: outcome OUTCOME".
std::string WriteLine(const std::string& device, int address, std::size_t values,
                      const std::string& outcome);

// "NAME offline after 3 cycles without an answer; probed to be back within
// 5 s of answering, at most 60 s apart"
std::string OfflineLine(const std::string& name, int cyclesWithoutAnswer, double backoffSeconds,
                        double backoffLimitSeconds);

// "NAME back online after 12.5 s offline"
std::string BackOnlineLine(const std::string& name, double offlineSeconds);

// "line /dev/ttyUSB0 never quiet: no 3.6 ms of silence within the 1000 ms
// timeout; its requests fail until it is"
std::string NeverQuietLine(const std::string& port, double silenceSeconds, int timeoutMs);

// A completed cycle of a site's device: "slave 2 data id 102 online: cycle 7
// in 0.153 s", with its newline; "NAME: " before it for a device named `name`.
std::string CycleLine(const std::string& name, int slave, std::uint32_t dataId, unsigned long cycle,
                      double seconds);

// What a line did over the run: its exchanges, the time their frames and
// silences kept the wire busy, and the busy share of the last minute that
// the health, the pages and /metrics show (none before a minute of polling).
std::string WireLine(const std::string& port, unsigned long exchanges, double elapsedSeconds,
                     double busySeconds, const std::optional<double>& busyShare, int baud,
                     unsigned long dropped);

}  // namespace drvhost
