/*
 * Writes whole texts to standard error under a mutex and builds the sentences shown there. The
 * functions after Console only return strings and touch no shared state. Most leave the ending to
 * Say, which adds the prefix and the newline.
 */
#include "tools/drvhost/report/run_console.h"

#include <cstdio>
#include <iostream>

namespace drvhost {

void Console::Say(const std::string& line) {
    // Joined into one string first, so another thread's text cannot land between prefix, line and
    // newline.
    Write("drvhost: " + line + "\n");
}

void Console::Write(const std::string& text) {
    const std::lock_guard<std::mutex> lock(mutex_);
    std::cerr << text << std::flush;
}

// Holds 31 characters and the terminator; snprintf cuts anything longer instead of overrunning.
std::string Fixed(double value, int decimals) {
    char text[32];
    std::snprintf(text, sizeof text, "%.*f", decimals, value);
    return text;
}

// Whole seconds go without decimals: 30 gives "30 s" and 2.5 gives "2.5 s". The value must fit a
// long long, or the cast is undefined.
std::string SecondsText(double seconds) {
    return (seconds == static_cast<double>(static_cast<long long>(seconds))
                ? std::to_string(static_cast<long long>(seconds))
                : Fixed(seconds, 1)) +
           " s";
}

std::string DeviceName(const std::string& name, const std::string& port, int slave,
                       std::uint32_t dataId) {
    // Without a name, port, slave address and data id together identify the device.
    if (!name.empty()) return name;
    return "line " + port + " slave " + std::to_string(slave) + " (data id " +
           std::to_string(dataId) + ")";
}

// Gives the number of values, not the values themselves.
std::string WriteLine(const std::string& device, int address, std::size_t values,
                      const std::string& outcome) {
    return "write to register " + std::to_string(address) + " (" + std::to_string(values) +
           (values == 1 ? " value" : " values") + ") of " + device + ": outcome " + outcome;
}

std::string OfflineLine(const std::string& name, int cyclesWithoutAnswer, double backoffSeconds,
                        double backoffLimitSeconds) {
    return name + " offline after " + std::to_string(cyclesWithoutAnswer) +
           " cycles without an answer; probed to be back within " + SecondsText(backoffSeconds) +
           " of answering, at most " + SecondsText(backoffLimitSeconds) + " apart";
}

// One decimal even for whole seconds, unlike SecondsText: 90 gives "90.0 s".
std::string BackOnlineLine(const std::string& name, double offlineSeconds) {
    return name + " back online after " + Fixed(offlineSeconds, 1) + " s offline";
}

std::string NeverQuietLine(const std::string& port, double silenceSeconds, int timeoutMs) {
    // The silence comes in seconds and is shown in milliseconds, so 0.0035 reads "3.5 ms", the
    // same unit as the timeout beside it.
    return "line " + port + " never quiet: no " + Fixed(silenceSeconds * 1000, 1) +
           " ms of silence within the " + std::to_string(timeoutMs) +
           " ms timeout; its requests fail until it is";
}

// Ends with its own newline, so passing it to Say would leave an empty line.
std::string CycleLine(const std::string& name, int slave, std::uint32_t dataId, unsigned long cycle,
                      double seconds) {
    return (name.empty() ? "" : name + ": ") + "slave " + std::to_string(slave) + " data id " +
           std::to_string(dataId) + " online: cycle " + std::to_string(cycle) + " in " +
           Fixed(seconds, 3) + " s\n";
}

std::string WireLine(const std::string& port, unsigned long exchanges, double elapsedSeconds,
                     double busySeconds, const std::optional<double>& busyShare, int baud,
                     unsigned long dropped) {
    // Tests whether a share is present, not its value: a share of 0 prints "0.0 %", while none
    // prints the note. The share is a fraction, so 0.25 prints "25.0 %".
    const std::string share =
        busyShare ? ": wire busy " + Fixed(100 * *busyShare, 1) + " % over the last minute"
                  : " (the wire's busy share is known after a minute of polling)";
    return "line " + port + ": " + std::to_string(exchanges) + " exchanges in " +
           Fixed(elapsedSeconds, 3) + " s; frames and silences take " + Fixed(busySeconds, 3) +
           " s at " + std::to_string(baud) + " baud" + share + "; " + std::to_string(dropped) +
           " stray replies dropped";
}

}  // namespace drvhost
