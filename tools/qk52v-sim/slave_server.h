#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <random>
#include <vector>

#include <modbus/modbus.h>

#include "tools/qk52v-sim/register_bank.h"
#include "tools/qk52v-sim/request_log.h"

namespace qk52v_sim {

// Faults injected into replies: probabilities from 0 to 1 and a delay.
struct Faults {
    double drop = 0;     // no reply at all
    double corrupt = 0;  // a reply with a wrong CRC
    int delayMs = 0;     // every reply this late
};

class SlaveLine;

// Answers the requests that reach the line from the register bank: reads from
// it, writes into it (pinning what was written), with the faults applied.
class SlaveServer {
public:
    SlaveServer(SlaveLine& line, RegisterBank& bank, const Faults& faults, RequestLog& log);
    ~SlaveServer();
    SlaveServer(const SlaveServer&) = delete;
    SlaveServer& operator=(const SlaveServer&) = delete;

    // Serves until `stop` is set, which is seen within a fraction of a second;
    // `idle` runs between requests.
    void Serve(const std::atomic<bool>& stop, const std::function<void()>& idle = {});

private:
    void Answer(const unsigned char* request, int length);
    std::vector<unsigned char> BuildReply(const unsigned char* request, int length);
    void Send(const std::vector<unsigned char>& frame);
    bool Chance(double probability);

    SlaveLine& line_;
    RegisterBank& bank_;
    Faults faults_;
    RequestLog& log_;
    modbus_mapping_t mapping_{};
    int pipe_[2] = {-1, -1};
    std::mt19937 random_;
    std::chrono::steady_clock::time_point started_;
};

}  // namespace qk52v_sim
