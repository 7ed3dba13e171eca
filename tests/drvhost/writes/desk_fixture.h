/*
 * Runs a real write desk, history file and audit inside one test, with the line's part played by
 * the fixture. Submit hands the desk a request as the broker channel would and returns its first
 * answer; Line then carries out what waits, and final outcomes arrive through the settled callback
 * in `settled`. Rows commits before it reads, because the audit is read back from the file. The
 * writer and the desk are built from members declared above them, so the declaration order must
 * stay.
 */
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/fake_line.h"
#include "tools/drvhost/store/history_store.h"
#include "tools/drvhost/store/store_writer.h"
#include "tools/drvhost/writes/write_audit.h"
#include "tools/drvhost/writes/write_audit_reader.h"
#include "tools/drvhost/writes/write_desk.h"

namespace e2e {

// A write desk with its audit in a history file; the writer commits only
// when asked, on the test's clock (or on `given`).
struct Desk {
    Desk(const std::string& path, drvhost::WriteSettings settings,
         std::vector<drvhost::WriteTarget> targets, FakeClock* given = nullptr,
         std::int64_t keepSeconds = 0)
        : clock(given != nullptr ? *given : own),
          audit(path, keepSeconds),
          history(path),
          reader(path),
          writer(history, lock, clock, {}) {
        // Joined before any request can be submitted, so the audit's rows go out with the
        // history's commits from the first one on.
        history.AddCompanion(&audit);
        desk = std::make_unique<drvhost::WriteDesk>(std::move(settings), std::move(targets), clock,
                                                    writer, audit, reader);
        // The callback keeps `this`, so a Desk must stay where it was built.
        desk->OnSettled([this](const drvhost::WriteAnswer& answer) { settled.push_back(answer); });
    }

    drvhost::WriteAnswer Submit(const std::string& id, const std::string& device, int reg,
                                std::vector<std::uint16_t> values, bool select = false,
                                bool operate = false) {
        drvhost::WriteAsk ask;
        ask.id = id;
        ask.channel = "broker";
        ask.user = "broker";
        ask.device = device;
        ask.reg = reg;
        ask.values = std::move(values);
        ask.select = select;
        ask.operate = operate;
        return desk->Submit(ask);
    }

    // The line's turn between two chains: each write it carries out is
    // recorded and answered with `outcome`.
    void Line(std::int32_t outcome = 1, const std::string& error = "") {
        desk->CarryOut(0, [&](std::size_t index, const drvhost::WriteRequest& write) {
            written.push_back({index, write});
            return drvhost::LineWriteResult{outcome, error};
        });
    }

    std::vector<drvhost::AuditRow> Rows() {
        writer.CommitNow();
        return desk->Audit("", 1000);
    }

    FakeClock own;
    // Bound to `given` when there is one, which must then outlive the Desk.
    FakeClock& clock;
    std::mutex lock;
    drvhost::WriteAudit audit;  // the history's companion goes after it
    drvhost::HistoryStore history;
    drvhost::WriteAuditReader reader;
    drvhost::StoreWriter writer;
    std::unique_ptr<drvhost::WriteDesk> desk;
    struct Written {
        std::size_t index;
        drvhost::WriteRequest write;
    };
    std::vector<Written> written;
    std::vector<drvhost::WriteAnswer> settled;
};

}  // namespace e2e
