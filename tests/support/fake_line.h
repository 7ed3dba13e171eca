#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "host/modbus_frame.h"
#include "tests/support/frames.h"
#include "tools/drvhost/line/clock.h"
#include "tools/drvhost/line/modbus_line.h"

namespace e2e {

// A slave in memory: answers reads from its registers, echoes writes, and
// fails the exchanges it is told to fail.
class FakeLine : public drvhost::ModbusLine {
public:
    std::vector<std::uint16_t> registers = std::vector<std::uint16_t>(4251, 0);
    std::map<int, std::string> failAt;                  // exchange number (from 0) to error
    std::map<int, std::vector<unsigned char>> replyAt;  // exchange number to a frame to send
    std::function<void(int)> onExchange;                // runs while an exchange is on the line
    std::vector<drvhost::ModbusRequest> requests;
    std::uint8_t slave = 1;

    bool Exchange(const drvhost::ModbusRequest& request, std::vector<unsigned char>& reply,
                  std::string& error) override {
        const int number = static_cast<int>(requests.size());
        requests.push_back(request);
        if (onExchange) onExchange(number);
        if (failAt.count(number) != 0) {
            error = failAt[number];
            return false;
        }
        if (replyAt.count(number) != 0) {
            reply = replyAt[number];
            return true;
        }
        reply = {slave, static_cast<unsigned char>(request.Function())};
        if (request.kind == drvhost::ModbusRequest::Kind::ReadHolding) {
            reply.push_back(static_cast<unsigned char>(2 * request.count));
            for (int k = 0; k < request.count; ++k) {
                PutWord(reply, registers.at(static_cast<std::size_t>(request.start + k)));
            }
        } else {
            PutWord(reply, request.start);
            const bool single = request.kind == drvhost::ModbusRequest::Kind::WriteSingle;
            PutWord(reply, single ? request.values.at(0) : request.count);
        }
        return Seal(reply);
    }

    static void PutWord(std::vector<unsigned char>& out, int word) {
        out.push_back(static_cast<unsigned char>((word >> 8) & 0xFF));
        out.push_back(static_cast<unsigned char>(word & 0xFF));
    }
    // Appends the CRC, low byte first.
    static bool Seal(std::vector<unsigned char>& frame) {
        test_support::SealWithCrc(frame);
        return true;
    }
};

// A clock that moves only when told to or when slept on.
class FakeClock : public drvhost::Clock {
public:
    TimePoint now{};
    std::int64_t wall = 1700000000;  // the wall clock, which a test may step alone
    std::vector<TimePoint> sleeps;

    TimePoint Now() override { return now; }
    void SleepUntil(TimePoint when, const std::atomic<bool>&) override {
        sleeps.push_back(when);
        if (when > now) now = when;
    }
    std::int64_t WallSeconds() override { return wall; }
};

// Several slaves on one line: each answers from its own registers (register
// 5 holds 1000 times its address) unless it is silent.
class FakeBus : public drvhost::ModbusLine {
public:
    // An answered exchange takes `exchange` on the clock, an unanswered one the
    // whole `timeout`.
    explicit FakeBus(FakeClock& clock,
                     std::chrono::milliseconds exchange = std::chrono::milliseconds(20),
                     std::chrono::milliseconds timeout = std::chrono::milliseconds(300))
        : clock_(clock), exchange_(exchange), timeout_(timeout) {}

    FakeLine& Slave(int address) {
        auto& slave = slaves_[address];
        if (!slave) {
            slave = std::make_unique<FakeLine>();
            slave->slave = static_cast<std::uint8_t>(address);
            slave->registers[5] = static_cast<std::uint16_t>(1000 * address);
        }
        return *slave;
    }

    std::map<int, bool> silent;
    std::vector<int> addressed;  // the slave of every exchange, in order
    std::vector<bool> probed;    // whether each exchange was a probe
    // What an unanswered probe takes instead of the whole timeout.
    std::chrono::milliseconds probeWait{100};
    // Slaves that answer only this long after a request: a shorter wait
    // times out.
    std::map<int, std::chrono::milliseconds> slow;

    bool Exchange(const drvhost::ModbusRequest& request, std::vector<unsigned char>& reply,
                  std::string& error) override {
        addressed.push_back(request.slave);
        probed.push_back(request.probe);
        const auto wait = request.probe ? probeWait : timeout_;
        const auto found = slow.find(request.slave);
        const auto takes = found == slow.end() ? exchange_ : found->second;
        if (silent[request.slave] || takes > wait) {
            clock_.now += wait;
            error = "timeout";
            return false;
        }
        clock_.now += takes;
        return Slave(request.slave).Exchange(request, reply, error);
    }

private:
    FakeClock& clock_;
    std::chrono::milliseconds exchange_;
    std::chrono::milliseconds timeout_;
    std::map<int, std::unique_ptr<FakeLine>> slaves_;
};

}  // namespace e2e
