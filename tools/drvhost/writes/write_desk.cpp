/*
 * Decides write requests at once and carries the accepted ones out later on the thread of their
 * line. Submit looks for a known id, lets Decide apply the rules, stages an audit row and queues a
 * Job. CarryOut takes jobs off the queue, has their rows committed, runs the write and passes the
 * result to Settle, which Replace and Stop also use for jobs they drop. lock_ guards the settings,
 * targets, queues and maps; where the writer's hand-over lock is needed as well, lock_ is taken
 * first. Writes and listeners run without lock_.
 */
#include "tools/drvhost/writes/write_desk.h"

#include <algorithm>
#include <stdexcept>
#include <utility>

#include "tools/common/command_line.h"
#include "tools/drvhost/store/store_writer.h"
#include "tools/drvhost/writes/write_audit.h"
#include "tools/drvhost/writes/write_audit_reader.h"
#include "tools/drvhost/writes/write_rules.h"

namespace drvhost {
namespace {

constexpr std::size_t kMaxAuditRows = 1000;

// Falls back to the data id, so that rows and answers name the device even without a given name.
// Resolve accepts both forms.
std::string TargetName(const WriteTarget& target) {
    return target.name.empty() ? std::to_string(target.dataId) : target.name;
}

std::string Registers(int reg) {
    return "register " + std::to_string(reg);
}

}  // namespace

WriteDesk::WriteDesk(WriteSettings settings, std::vector<WriteTarget> targets, Clock& clock,
                     StoreWriter& writer, WriteAudit& audit, WriteAuditReader& reader)
    : settings_(std::move(settings)),
      targets_(std::move(targets)),
      clock_(clock),
      writer_(writer),
      audit_(audit),
      reader_(reader) {}

WritePort WriteDesk::Port() {
    WritePort port;
    // The functions capture `this`, so the port must not be used after the desk is gone.
    port.submit = [this](const WriteAsk& ask) { return Submit(ask); };
    port.find = [this](const std::string& id) { return Find(id); };
    port.audit = [this](const std::string& device, std::size_t limit) {
        return Audit(device, limit);
    };
    return port;
}

void WriteDesk::OnSettled(WriteSettled listener) {
    const std::lock_guard<std::mutex> held(lock_);
    listeners_.push_back(std::move(listener));
}

// Names are tried first: a device named "12" wins over the one with data id 12. The parse bounds
// keep the cast to 32 bits lossless. Called under lock_, and the pointer leads into targets_, so
// it holds only until the lock is released.
const WriteTarget* WriteDesk::Resolve(const std::string& device) const {
    for (const WriteTarget& target : targets_) {
        if (!target.name.empty() && target.name == device) return &target;
    }
    long long dataId = 0;
    if (!tools::ParseInteger(device, 1, 4294967295LL, dataId)) return nullptr;
    for (const WriteTarget& target : targets_) {
        if (target.dataId == static_cast<std::uint32_t>(dataId)) return &target;
    }
    return nullptr;
}

void WriteDesk::Forget(Clock::TimePoint now) {
    // Ids are appended as they are taken, so the loop can stop at the first one still young
    // enough. An id goes at exactly ten minutes.
    while (!idOrder_.empty() && now - idOrder_.front().first >= kRememberFor) {
        ids_.erase(idOrder_.front().second);
        idOrder_.pop_front();
    }
}

void WriteDesk::Stage(std::int64_t key, std::uint32_t dataId, const AuditRow& row) {
    const std::lock_guard<std::mutex> held(writer_.HandOverLock());
    audit_.Stage(key, dataId, row);
}

WriteAnswer WriteDesk::Submit(const WriteAsk& ask) {
    const Clock::TimePoint now = clock_.Now();
    const std::int64_t wall = clock_.WallMillis();
    // Held to the end, so that the same id arriving from two channels at once cannot pass the
    // lookup twice.
    const std::lock_guard<std::mutex> held(lock_);
    const WriteTarget* target = Resolve(ask.device);

    AuditRow row;
    row.timeMs = wall;
    row.id = AuditedWriteId(ask.id);
    row.channel = AuditedWriteId(ask.channel);
    row.user = AuditedWriteId(ask.user);
    row.device = target != nullptr ? TargetName(*target) : AuditedWriteId(ask.device);
    row.reg = ask.reg;
    row.values = ask.values;

    WriteAnswer answer;
    answer.id = row.id;
    answer.device = row.device;
    answer.timeMs = wall;

    // Done before the lookup, so that an id past its ten minutes counts as new and takes no room
    // in the limit below.
    Forget(now);
    std::optional<Job> job;
    bool remember = false;
    // Only a valid id is ever remembered, so an empty one is never "seen".
    if (const auto seen = ids_.find(ask.id); seen != ids_.end()) {
        // A request met again (a redelivery) is answered and never written twice.
        return seen->second.answer;
    } else if (!ask.refusal.empty()) {
        // Refused by its channel: not remembered, so that it fills no room
        // among the ids and keeps none from a corrected request.
        answer.outcome = "refused";
        answer.reason = ask.refusal;
    } else if (!ValidWriteId(ask.id)) {
        answer.outcome = "refused";
        answer.reason = "the id must be 1 to 64 printable ASCII characters";
    } else if (ids_.size() >= kMaxRemembered) {
        // This refusal is not remembered, so the same id can be tried again once older ones have
        // gone.
        answer.outcome = "refused";
        answer.reason = "too many requests in ten minutes";
    } else {
        // Decide fills only the outcome and the reason; id, device and time are already set above.
        const WriteAnswer decided = Decide(ask, target, now, wall, job);
        answer.outcome = decided.outcome;
        answer.reason = decided.reason;
        // Refusals by Decide are remembered as well, so a corrected request needs a new id.
        remember = true;
    }
    row.outcome = answer.outcome;
    row.reason = answer.reason;
    std::int64_t key = 0;
    {
        const std::lock_guard<std::mutex> handOver(writer_.HandOverLock());
        key = audit_.NewKey();
        // Data id 0 stands for a device that was not found.
        audit_.Stage(key, target != nullptr ? target->dataId : 0, row);
    }
    if (remember) {
        // Stored under the same hold of lock_ as the queueing below, so the line's thread cannot
        // settle the job before its answer is there to update.
        ids_[ask.id] = Remembered{answer, now};
        idOrder_.emplace_back(now, ask.id);
    }
    // Queued once its pending row is staged, so the line commits it first.
    if (job) {
        // Decide had to leave these two empty, as the key and the finished row exist only now.
        job->key = key;
        job->row = row;
        queues_[target->line].push_back(std::move(*job));
    }
    return answer;
}

// Besides its answer it may change selections_ and pending_, and it sets `job` only for a pending
// outcome.
WriteAnswer WriteDesk::Decide(const WriteAsk& ask, const WriteTarget* target, Clock::TimePoint now,
                              std::int64_t wall, std::optional<Job>& job) {
    WriteAnswer answer;
    const auto refuse = [&answer](const std::string& reason) {
        answer.outcome = "refused";
        answer.reason = reason;
        return answer;
    };
    if (stopped_) return refuse("drvhost is stopping");
    if (target == nullptr) return refuse("no device " + AuditedWriteId(ask.device) + " here");
    if (ask.select && ask.operate) return refuse("a request selects or operates, not both");
    std::string reason;
    const WriteAllow* entry =
        AllowedBy(settings_.allow, target->dataId, ask.reg, ask.values, reason);
    if (entry == nullptr) return refuse(reason);
    // A request without a time has no age check. An age of exactly 30000 ms passes; 31500 ms
    // expires and is reported as 31 s.
    if (ask.timeMs && wall - *ask.timeMs > kMaxAgeMs) {
        answer.outcome = "expired";
        answer.reason = "the request was " + std::to_string((wall - *ask.timeMs) / 1000) +
                        " s old when taken, more than 30 s";
        return answer;
    }
    // Selections are kept per device and register, so a later select for the same pair replaces
    // the earlier one, whoever made it.
    const std::pair<std::uint32_t, int> selected{target->dataId, ask.reg};
    if (entry->confirm) {
        if (!ask.select && !ask.operate) {
            return refuse(Registers(ask.reg) + " needs a select, then an operate");
        }
        // A select sends nothing to the device. The operate needs an id of its own, since the
        // select's id would just be answered with "selected" again.
        if (ask.select) {
            selections_[selected] = Selection{ask.values, ask.channel, ask.user, now};
            answer.outcome = "selected";
            answer.reason = "operate within 10 s";
            return answer;
        }
        const auto found = selections_.find(selected);
        if (found == selections_.end()) return refuse("an operate without a select");
        const Selection selection = found->second;
        // Erased before the checks, so a select serves one operate only; one that does not match
        // or comes too late needs a new select.
        selections_.erase(found);
        if (selection.values != ask.values || selection.channel != ask.channel ||
            selection.user != ask.user) {
            return refuse("the operate does not match the select");
        }
        if (now - selection.at > kSelectHolds) {
            answer.outcome = "expired";
            answer.reason = "the select held 10 s";
            return answer;
        }
    } else if (ask.select || ask.operate) {
        return refuse(Registers(ask.reg) + " is written without a select or an operate");
    }
    // Counts the job being carried out as well as the queued ones, because only Settle lowers it.
    // With 16 unsettled, the next is refused.
    std::size_t& waiting = pending_[target->dataId];
    if (waiting >= kMaxPendingPerDevice) {
        return refuse(std::to_string(kMaxPendingPerDevice) + " writes already wait for " +
                      TargetName(*target));
    }
    ++waiting;
    // The target is copied, so the job does not depend on targets_, which Replace exchanges.
    job = Job{0, AuditRow{}, *target};
    answer.outcome = "pending";
    return answer;
}

// A job that CarryOut has already taken off the queue no longer counts here.
bool WriteDesk::Waiting(std::size_t line) {
    const std::lock_guard<std::mutex> held(lock_);
    const auto queue = queues_.find(line);
    return queue != queues_.end() && !queue->second.empty();
}

// Works in the order of arrival until the queue is empty, including jobs that arrive meanwhile.
// Each job is settled exactly once.
void WriteDesk::CarryOut(std::size_t line, const Execute& execute) {
    for (;;) {
        Job job;
        {
            // Held only to take one job, so requests can be submitted while a write is on the
            // line.
            const std::lock_guard<std::mutex> held(lock_);
            const auto queue = queues_.find(line);
            if (queue == queues_.end() || queue->second.empty()) return;
            job = std::move(queue->second.front());
            queue->second.pop_front();
        }
        // Its pending row is stored before the frame goes out, so that a run
        // that ends in between leaves "unknown", never nothing.
        if (!writer_.CommitNow()) {
            Settle(job, "failed", "the audit could not be stored, so nothing was written");
            continue;
        }
        const LineWriteResult result = execute(job.target.index, {job.row.reg, job.row.values});
        if (result.outcome == 1) {
            Settle(job, "acknowledged", "");
        } else if (result.outcome == 3) {
            Settle(job, "failed", "the reply did not confirm the write");
        } else {
            // Every other outcome, -1 among them, counts as a timeout, with the chain's error as
            // the reason if it gave one.
            Settle(job, "timeout", result.error.empty() ? "no reply" : result.error);
        }
    }
}

void WriteDesk::Replace(WriteSettings settings, std::vector<WriteTarget> targets) {
    // Collected under lock_ and settled after it is released, because Settle takes lock_ itself.
    std::vector<Job> left;
    {
        const std::lock_guard<std::mutex> held(lock_);
        settings_ = std::move(settings);
        targets_ = std::move(targets);
        // A select was checked against the entries as they were.
        selections_.clear();
        for (auto& [line, queue] : queues_) {
            std::deque<Job> kept;
            for (Job& job : queue) {
                const bool stays = std::any_of(
                    targets_.begin(), targets_.end(), [&job](const WriteTarget& target) {
                        // All three must match, since the job carries the place on the line: if
                        // its device moved from index 2 to 3, index 2 could now be another device.
                        return target.dataId == job.target.dataId &&
                               target.line == job.target.line && target.index == job.target.index;
                    });
                if (stays) {
                    kept.push_back(std::move(job));
                } else {
                    left.push_back(std::move(job));
                }
            }
            queue = std::move(kept);
        }
    }
    for (const Job& job : left) {
        Settle(job, "refused", "the site was reloaded without the write's device on its line");
    }
}

void WriteDesk::Stop() {
    std::vector<Job> left;
    {
        const std::lock_guard<std::mutex> held(lock_);
        // Set in the same hold of lock_ that empties the queues, so that no request can slip in
        // between: it is either queued and refused below, or refused by Decide.
        stopped_ = true;
        for (auto& [line, queue] : queues_) {
            for (Job& job : queue) left.push_back(std::move(job));
        }
        queues_.clear();
    }
    for (const Job& job : left) Settle(job, "refused", "drvhost stopped before the write went out");
}

// Call without lock_. Staging under the job's own key replaces its pending row and adds no second
// one.
void WriteDesk::Settle(const Job& job, const std::string& outcome, const std::string& reason) {
    AuditRow row = job.row;
    row.outcome = outcome;
    row.reason = reason;
    Stage(job.key, job.target.dataId, row);
    // The answer bears the time of settling, while the row keeps the time the request was taken.
    WriteAnswer answer{row.id, row.device, outcome, reason, clock_.WallMillis()};
    std::vector<WriteSettled> listeners;
    {
        const std::lock_guard<std::mutex> held(lock_);
        const auto remembered = ids_.find(row.id);
        // A job that waited past ten minutes may have been forgotten; its outcome then goes to the
        // row and the listeners alone.
        if (remembered != ids_.end()) remembered->second.answer = answer;
        std::size_t& waiting = pending_[job.target.dataId];
        if (waiting > 0) --waiting;
        // Copied so that listeners are called without the lock and may call the desk themselves.
        listeners = listeners_;
    }
    for (const WriteSettled& listener : listeners) listener(answer);
}

// Memory comes first, as it has the latest answer even before a commit. The file serves ids
// already forgotten or from an earlier run, and is read without lock_ so that requests need not
// wait for it.
std::optional<WriteAnswer> WriteDesk::Find(const std::string& id) {
    {
        const std::lock_guard<std::mutex> held(lock_);
        Forget(clock_.Now());
        const auto remembered = ids_.find(id);
        if (remembered != ids_.end()) return remembered->second.answer;
    }
    if (!ValidWriteId(id)) return std::nullopt;
    const std::optional<AuditRow> row = reader_.Find(id);
    if (!row) return std::nullopt;
    return WriteAnswer{row->id, row->device, row->outcome, row->reason, row->timeMs};
}

std::vector<AuditRow> WriteDesk::Audit(const std::string& device, std::size_t limit) {
    limit = std::min(limit, kMaxAuditRows);
    if (device.empty()) return reader_.Recent(limit);
    std::uint32_t dataId = 0;
    {
        const std::lock_guard<std::mutex> held(lock_);
        const WriteTarget* target = Resolve(device);
        // An unknown device gives an empty list, not an error. Requests refused for naming one
        // show up only when all devices are asked for.
        if (target == nullptr) return {};
        dataId = target->dataId;
    }
    return reader_.Recent(limit, dataId);
}

}  // namespace drvhost
