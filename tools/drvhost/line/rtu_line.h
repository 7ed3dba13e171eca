#pragma once

#include <atomic>
#include <string>

#include <modbus/modbus.h>

#include "tools/drvhost/line/clock.h"
#include "tools/drvhost/line/modbus_line.h"

namespace drvhost {

struct LineSettings {
    std::string port;
    int baud = 9600;
    char parity = 'N';
    int timeoutMs = 1000;  // for a whole exchange, request and reply
    int stopBits = 1;
    // Kept before every request since the last byte seen on the line, so
    // that the slaves that listen see two frames, not one; below 0: the
    // Modbus default for the line's speed.
    double silenceSeconds = -1;
    // After a failed reopen the next attempt waits this long, twice as long
    // after each further failure, up to reopenLimitSeconds; 0 tries again at
    // every request.
    double reopenFirstSeconds = 0;
    double reopenLimitSeconds = 0;
};

// What went over a line: for the share of time the wire was busy.
struct WireCount {
    unsigned long exchanges = 0;
    unsigned long dropped = 0;  // whole frames that answered another exchange
    double busySeconds = 0;     // frames both ways and the silence before each
};

// A Modbus RTU line: libmodbus opens and sets up the port; requests go out
// and replies come in as raw frames, so that every reply comes back as the
// slave sent it and an exchange never outlasts its timeout. Each request
// goes to the slave it names, after the required silence; a frame that
// answers another exchange is dropped. The port is taken for this process
// alone: an exclusive open and an advisory lock.
class RtuLine : public ModbusLine {
public:
    // Opens the port; throws tools::UsageError naming it and the reason, or
    // the process that holds it. A port that does not exist yet is not an
    // error: it is opened by the first exchange that finds it, with the
    // backoff of a port that went away (Waiting() says so meanwhile).
    // `clock` times reopening; a set `stop` ends a wait for a reply at once.
    RtuLine(const LineSettings& settings, Clock& clock, const std::atomic<bool>* stop);
    explicit RtuLine(const LineSettings& settings);
    ~RtuLine() override;
    RtuLine(const RtuLine&) = delete;
    RtuLine& operator=(const RtuLine&) = delete;

    bool Exchange(const ModbusRequest& request, std::vector<unsigned char>& reply,
                  std::string& error) override;

    // The port is not open: it did not exist at start, or went away.
    bool Waiting() const { return broken_; }

    const WireCount& Wire() const { return wire_; }
    double SilenceSeconds() const { return silence_; }

private:
    // Connects and takes the port; why not in `reason` otherwise.
    bool Connect(std::string& reason);
    // After an I/O error the port is closed and opened again before the next
    // request, so a line that vanished (a pseudo-terminal whose slave went
    // away, an unplugged adapter) is polled again once it is back.
    bool PortMissing() const;
    bool Reopen(std::string& error);
    // Gives the port up: its exclusive mode, its lock and its descriptor.
    void Release();
    bool Send(Clock::TimePoint deadline, std::string& error);
    bool Receive(Clock::TimePoint deadline, std::vector<unsigned char>& reply, std::string& error);
    // Waits until the port is readable or writable (`events`), the deadline
    // passes (0) or a stop is asked for (-1); 1 when ready.
    int Await(short events, Clock::TimePoint deadline);
    // Returns once the line has been quiet for the silence; what comes in
    // meanwhile (the rest of a late reply) is discarded.
    void AwaitSilence();
    // Reads and drops what has come in; how many bytes.
    std::size_t DiscardPending();

    SystemClock ownClock_;
    Clock& clock_;
    const std::atomic<bool>* stop_;
    LineSettings settings_;
    modbus_t* ctx_ = nullptr;
    int fd_ = -1;
    bool broken_ = false;
    double reopenDelay_ = 0;
    Clock::TimePoint nextReopen_{};
    std::string reopenError_;
    std::vector<unsigned char> frame_;  // the request going out
    std::vector<unsigned char> carry_;  // read past the end of a dropped frame
    double characterSeconds_ = 0;
    double silence_ = 0;
    std::chrono::steady_clock::time_point lastByte_{};  // the last byte seen, either way
    WireCount wire_;
};

}  // namespace drvhost
