#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "tools/drvhost/writes/write_ask.h"

struct sqlite3;

namespace drvhost {

// The read side of the write audit, on a read-only connection of its own,
// so that reading never holds up the run's commits. One query at a time.
class WriteAuditReader {
public:
    // Opens the file read-only; throws tools::UsageError naming it.
    explicit WriteAuditReader(const std::string& path);
    ~WriteAuditReader();
    WriteAuditReader(const WriteAuditReader&) = delete;
    WriteAuditReader& operator=(const WriteAuditReader&) = delete;

    // The newest `limit` rows, newest first, of one device or of all.
    // Throws std::runtime_error when the file cannot be read.
    std::vector<AuditRow> Recent(std::size_t limit,
                                 std::optional<std::uint32_t> dataId = std::nullopt);
    // The newest row of a request id.
    std::optional<AuditRow> Find(const std::string& id);

private:
    sqlite3* db_ = nullptr;
    std::mutex lock_;
};

}  // namespace drvhost
