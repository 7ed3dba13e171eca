#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "tools/drvhost/config/options.h"
#include "tools/drvhost/config/write_settings.h"
#include "tools/drvhost/line/clock.h"
#include "tools/drvhost/writes/write_ask.h"

namespace drvhost {

class StoreWriter;
class WriteAudit;
class WriteAuditReader;

// A device that may be written, and where it is polled.
struct WriteTarget {
    std::uint32_t dataId = 0;
    std::string name;       // empty: none given
    std::size_t line = 0;   // the run's key of its line, kept while the line polls
    std::size_t index = 0;  // the device's place on its line
};

// What carrying out one write on the line gave: the device's write outcome
// (1 acknowledged, 3 not confirmed, -1 none) and the chain's error.
struct LineWriteResult {
    std::int32_t outcome = -1;
    std::string error;
};

// The one gate of writes from every channel: the allow-list, the request
// rules, a queue per line and the audit. `Port().submit` answers at once:
// refused, expired or selected are final; a pending request is carried out
// by its line's thread (CarryOut, between two device chains) and its final
// answer goes to every OnSettled listener. A pending row of the audit is
// committed before the request's frame goes out; its outcome goes with the
// next commit.
class WriteDesk {
public:
    // At most this many requests wait for one device; more are refused.
    static constexpr std::size_t kMaxPendingPerDevice = 16;
    // Ids remembered at once (each for ten minutes); a request beyond is refused.
    static constexpr std::size_t kMaxRemembered = 10000;
    static constexpr auto kRememberFor = std::chrono::minutes(10);
    static constexpr std::int64_t kMaxAgeMs = 30000;
    static constexpr auto kSelectHolds = std::chrono::seconds(10);

    // All must outlive the desk; `writer` commits `audit`'s rows, `reader`
    // reads them back.
    WriteDesk(WriteSettings settings, std::vector<WriteTarget> targets, Clock& clock,
              StoreWriter& writer, WriteAudit& audit, WriteAuditReader& reader);

    WritePort Port();
    // Before any request: hears every final answer of a pending request.
    void OnSettled(WriteSettled listener);

    using Execute = std::function<LineWriteResult(std::size_t index, const WriteRequest& write)>;
    // On line `line`'s thread, between two chains: carries out every write
    // queued for the line's devices through `execute`.
    void CarryOut(std::size_t line, const Execute& execute);
    // Whether writes wait for line `line`; from any thread.
    bool Waiting(std::size_t line);
    // A reloaded site's allow-list and devices: a select made before is
    // forgotten, and a queued write whose device is no longer where it was
    // is refused.
    void Replace(WriteSettings settings, std::vector<WriteTarget> targets);
    // Once the lines have stopped: what still waits is refused, and so is
    // every request after.
    void Stop();

    WriteAnswer Submit(const WriteAsk& ask);
    std::optional<WriteAnswer> Find(const std::string& id);
    std::vector<AuditRow> Audit(const std::string& device, std::size_t limit);

private:
    struct Job {
        std::int64_t key = 0;
        AuditRow row;
        WriteTarget target;
    };
    struct Remembered {
        WriteAnswer answer;
        Clock::TimePoint taken;
    };
    struct Selection {
        std::vector<std::uint16_t> values;
        std::string channel;
        std::string user;
        Clock::TimePoint at;
    };

    const WriteTarget* Resolve(const std::string& device) const;
    void Forget(Clock::TimePoint now);
    // Under lock_: the answer to a request that passed the id checks; a
    // job to queue when it is pending.
    WriteAnswer Decide(const WriteAsk& ask, const WriteTarget* target, Clock::TimePoint now,
                       std::int64_t wall, std::optional<Job>& job);
    void Stage(std::int64_t key, std::uint32_t dataId, const AuditRow& row);
    void Settle(const Job& job, const std::string& outcome, const std::string& reason);

    WriteSettings settings_;
    std::vector<WriteTarget> targets_;
    Clock& clock_;
    StoreWriter& writer_;
    WriteAudit& audit_;
    WriteAuditReader& reader_;

    std::mutex lock_;  // all below
    std::map<std::string, Remembered> ids_;
    std::deque<std::pair<Clock::TimePoint, std::string>> idOrder_;  // oldest first
    std::map<std::pair<std::uint32_t, int>, Selection> selections_;
    std::map<std::size_t, std::deque<Job>> queues_;  // by line
    std::map<std::uint32_t, std::size_t> pending_;   // by data id
    std::vector<WriteSettled> listeners_;
    bool stopped_ = false;
};

}  // namespace drvhost
