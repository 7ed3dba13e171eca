#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

namespace drvhost {

// Device history in an SQLite file: one row per record with its data id and
// time (seconds since the epoch), each committed on its own.
class HistoryStore {
public:
    struct Record {
        std::int64_t time = 0;
        std::vector<unsigned char> bytes;
    };

    // Opens or creates the file; throws tools::UsageError naming it.
    explicit HistoryStore(const std::string& path);
    ~HistoryStore();
    HistoryStore(const HistoryStore&) = delete;
    HistoryStore& operator=(const HistoryStore&) = delete;

    // Throws std::runtime_error when the record could not be stored.
    void Save(std::uint32_t dataId, std::int64_t time, const unsigned char* data,
              std::size_t length);
    // The record stored last for this data id.
    std::optional<Record> Newest(std::uint32_t dataId);

private:
    void Execute(const char* sql);

    sqlite3* db_ = nullptr;
    sqlite3_stmt* insert_ = nullptr;
    std::string path_;
};

}  // namespace drvhost
