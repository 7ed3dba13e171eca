#pragma once

#include <atomic>
#include <chrono>
#include <memory>
#include <set>
#include <string>

#include "tools/drvhost/line/clock.h"
#include "tools/drvhost/line/line_settings.h"
#include "tools/drvhost/line/modbus_line.h"
#include "tools/drvhost/line/port_io.h"
#include "tools/drvhost/line/port_opener.h"
#include "tools/drvhost/line/reply_assembler.h"
#include "tools/drvhost/line/reply_frames.h"

namespace drvhost {

// A Modbus RTU line on a serial port, or on a connection to a serial server
// that passes the frames on (tcp://HOST:PORT): requests go out and replies
// come in as raw frames, so that every reply comes back as the slave sent it
// and an exchange never outlasts its timeout. Each request goes to the slave
// it names, after the required silence; a frame that answers another
// exchange is dropped. A serial port is taken for this process alone: an
// exclusive open and an advisory lock.
class RtuLine : public ModbusLine {
public:
    // A connection whose exchanges time out this many times in a row, with at
    // least two slaves among them, is taken for half-open and made anew: a
    // whole line of slaves does not fall silent at once.
    static constexpr int kHalfOpenTimeouts = 3;
    // The error of an exchange whose timeout ran out before the line had been
    // quiet for the silence: a babbling transceiver or a miswired bus. The
    // wait for silence is part of the exchange, so such a line costs each
    // request its timeout and no more.
    static constexpr const char* kNeverQuiet = "timeout (line never quiet)";
    // What a probe waits beyond its frames' time on the wire.
    static constexpr std::chrono::milliseconds kProbeGrace{80};

    // Opens the port; throws tools::UsageError naming it and the reason, or
    // the process that holds it. A port that does not exist yet, or a server
    // that is not up, is not an error: it is opened by the first exchange
    // that finds it, with the backoff of a port that went away (Waiting()
    // says so meanwhile). `clock` times reopening; a set `stop` ends a wait
    // for a reply or a connection at once.
    RtuLine(const LineSettings& settings, Clock& clock, const std::atomic<bool>* stop);
    explicit RtuLine(const LineSettings& settings);
    // A line on the port `opener` opens, read and written through `io`,
    // which must outlive it: a test's port whose bytes and time it sets.
    RtuLine(const LineSettings& settings, Clock& clock, std::unique_ptr<PortOpener> opener,
            PortIo& io, const std::atomic<bool>* stop = nullptr);
    ~RtuLine() override;
    RtuLine(const RtuLine&) = delete;
    RtuLine& operator=(const RtuLine&) = delete;

    bool Exchange(const ModbusRequest& request, std::vector<unsigned char>& reply,
                  std::string& error) final;

    // The port is not open: it did not exist at start, or went away.
    bool Waiting() const { return broken_; }
    // Why the port is not open, while Waiting(): what the last attempt to
    // open it said, or the failure that closed it.
    const std::string& OpenFailure() const { return portFault_; }
    // The latest exchange found no silence before its timeout ran out.
    bool NeverQuiet() const { return neverQuiet_; }

    const WireCount& Wire() const { return wire_; }
    double SilenceSeconds() const { return silence_; }

protected:
    // One exchange on an open port: the request out, its reply back.
    virtual bool Transfer(const ModbusRequest& request, std::vector<unsigned char>& reply,
                          std::string& error);

    bool Send(const std::vector<unsigned char>& frame, Clock::TimePoint deadline,
              std::string& error);
    // Reads one frame that `frames` puts together; what came past its end
    // is kept there for the next frame of this exchange.
    bool Receive(Clock::TimePoint deadline, ReplyAssembler& frames,
                 std::vector<unsigned char>& reply, std::string& error);
    // Reads and drops what has come in, until nothing waits, the deadline
    // passes or a stop is asked for, so that a line that never stops sending
    // cannot hold it; adds the bytes to `discarded`. False when the port
    // failed, with `error` saying why.
    bool DiscardPending(Clock::TimePoint deadline, std::size_t& discarded, std::string& error);
    // Counts a frame of `bytes` on the RTU wire and the silence before it.
    void CountFrame(std::size_t bytes);
    // Seconds the request and its reply take on the wire, with the silence
    // before each.
    double FramesSeconds(const ModbusRequest& request) const;
    // How long `request` may wait for its reply: the line's timeout, or for
    // a probe its frames' time on the wire and a prompt slave's turnaround
    // (kProbeGrace, or twice the slowest of late answers beyond their
    // frames, when longer), when that is shorter.
    std::chrono::milliseconds Timeout(const ModbusRequest& request) const;
    // Deadline of an exchange of `request` that starts now.
    Clock::TimePoint ExchangeDeadline(const ModbusRequest& request) const;

    WireCount wire_;

private:
    RtuLine(const LineSettings& settings, Clock& clock, const std::atomic<bool>* stop,
            std::unique_ptr<PortOpener> opener, PortIo& io);

    // After an I/O error the port is closed and opened again before the next
    // request, so a line that vanished (a pseudo-terminal whose slave went
    // away, an unplugged adapter, a server that dropped the connection) is
    // polled again once it is back.
    bool Reopen(std::string& error);
    // Gives the port up.
    void Release();
    bool Stopping() const { return stop_ != nullptr && stop_->load(); }
    // Waits until the port is readable or writable (`events`), the deadline
    // passes (0) or a stop is asked for (-1); 1 when ready.
    int Await(short events, Clock::TimePoint deadline);
    // Returns true once the line has been quiet for the silence; what comes
    // in meanwhile (the rest of a late reply) is discarded. False with
    // `error` when the deadline passes first (kNeverQuiet), a stop is asked
    // for or the port fails.
    bool AwaitSilence(Clock::TimePoint deadline, std::string& error);
    // A read or a write of `what` ("receive", "send") failed with `failure`
    // (0: the far end closed): the port is opened anew before the next
    // request, and `error` and OpenFailure() say why.
    void PortFailed(const char* what, int failure, std::string& error);
    // Counts timeouts on a connection; makes it anew when it looks half-open.
    void Watch(std::uint8_t slave, bool timedOut);

    SystemClock ownClock_;
    SystemPortIo systemIo_;
    Clock& clock_;
    PortIo& io_;
    const std::atomic<bool>* stop_;
    LineSettings settings_;
    std::unique_ptr<PortOpener> opener_;
    int fd_ = -1;
    bool broken_ = false;
    bool everOpen_ = false;  // a port never opened is not "reopened"
    double reopenDelay_ = 0;
    Clock::TimePoint nextReopen_{};
    std::string portFault_;
    bool connectedNow_ = false;  // the port was opened by the exchange under way
    bool heard_ = false;         // a byte came in since the port was opened
    bool neverQuiet_ = false;
    ReplyAssembler replies_{RtuReplyLength};
    double characterSeconds_ = 0;
    double silence_ = 0;
    PortIo::TimePoint lastByte_{};         // the last byte seen, either way
    int timeouts_ = 0;                     // in a row, on a connection
    std::set<std::uint8_t> silentSlaves_;  // the slaves those went to
    // The slowest of late answers beyond its frames' time on the wire, in
    // seconds; each answer keeps this share of it.
    static constexpr double kTurnaroundKept = 0.99;
    double turnaround_ = 0;
};

}  // namespace drvhost
