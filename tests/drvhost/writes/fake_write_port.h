#pragma once

#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "tools/drvhost/writes/write_ask.h"

namespace drvhost {

// The writes as a channel sees them, played by the test: each request is
// recorded and answered by `answer` (pending by default, refused with its
// reason when its channel refused it), found by id afterwards, and the audit
// given back as set.
struct FakeWritePort {
    std::mutex lock;
    std::vector<WriteAsk> asks;
    std::map<std::string, WriteAnswer> answers;
    std::vector<AuditRow> rows;
    std::function<WriteAnswer(const WriteAsk&)> answer = [](const WriteAsk& ask) {
        WriteAnswer pending;
        pending.id = ask.id;
        pending.device = ask.device;
        pending.outcome = ask.refusal.empty() ? "pending" : "refused";
        pending.reason = ask.refusal;
        pending.timeMs = 1;
        return pending;
    };
    std::string auditDevice;
    std::size_t auditLimit = 0;

    WritePort Port() {
        WritePort port;
        port.submit = [this](const WriteAsk& ask) {
            WriteAnswer given = answer(ask);
            const std::lock_guard<std::mutex> hold(lock);
            asks.push_back(ask);
            answers[ask.id] = given;
            return given;
        };
        port.find = [this](const std::string& id) -> std::optional<WriteAnswer> {
            const std::lock_guard<std::mutex> hold(lock);
            const auto found = answers.find(id);
            if (found == answers.end()) return std::nullopt;
            return found->second;
        };
        port.audit = [this](const std::string& device, std::size_t limit) {
            const std::lock_guard<std::mutex> hold(lock);
            auditDevice = device;
            auditLimit = limit;
            return rows;
        };
        return port;
    }

    std::size_t Submitted() {
        const std::lock_guard<std::mutex> hold(lock);
        return asks.size();
    }
};

inline WriteAnswer AnswerOf(const std::string& id, const std::string& outcome,
                            const std::string& reason = "", std::int64_t timeMs = 7) {
    WriteAnswer answer;
    answer.id = id;
    answer.outcome = outcome;
    answer.reason = reason;
    answer.timeMs = timeMs;
    return answer;
}

}  // namespace drvhost
