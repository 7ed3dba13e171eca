#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <random>
#include <vector>

#include "tools/qk52v-sim/request_log.h"
#include "tools/qk52v-sim/slave_unit.h"

namespace qk52v_sim {

// Faults injected into replies: probabilities from 0 to 1 and a delay.
struct Faults {
    double drop = 0;     // no reply at all
    double corrupt = 0;  // a reply with a wrong CRC
    int delayMs = 0;     // every reply this late
};

class SlaveLine;

// Answers the requests that reach the line for any of its slaves from that
// slave's registers: reads from them, writes into them (pinning what was
// written), with the faults applied. A request for another address, or for
// a silent slave, gets no answer; one for address 0 (broadcast) is carried
// out by every answering slave and answered by none.
class SlaveServer {
public:
    // `characterTime` paces replies as the line would carry them (zero: as
    // fast as the descriptor takes them).
    SlaveServer(SlaveLine& line, std::vector<SlaveUnit>& slaves, const Faults& faults,
                RequestLog& log, std::chrono::nanoseconds characterTime = {});
    ~SlaveServer();
    SlaveServer(const SlaveServer&) = delete;
    SlaveServer& operator=(const SlaveServer&) = delete;

    // Serves until `stop` is set, which is seen within a fraction of a second;
    // `idle` runs between requests.
    void Serve(const std::atomic<bool>& stop, const std::function<void()>& idle = {});

private:
    using Clock = std::chrono::steady_clock;

    void Answer(const unsigned char* request, int length, Clock::time_point received);
    void Broadcast(const unsigned char* request, int length, Json::Value& entry);
    SlaveUnit* Find(int address);
    std::vector<unsigned char> BuildReply(SlaveUnit& slave, const unsigned char* request,
                                          int length);
    void Send(const std::vector<unsigned char>& frame);
    bool Chance(double probability);

    SlaveLine& line_;
    std::vector<SlaveUnit>& slaves_;
    Faults faults_;
    RequestLog& log_;
    std::chrono::nanoseconds characterTime_;
    int pipe_[2] = {-1, -1};
    std::mt19937 random_;
    Clock::time_point started_;
};

}  // namespace qk52v_sim
