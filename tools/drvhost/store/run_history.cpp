/*
 * Ties a run to its history store: names the files to check, opens the store when a path is given,
 * and reports at the end what could not be stored.
 */
#include "tools/drvhost/store/run_history.h"

namespace drvhost {
namespace {

// An empty path stays empty, so that without a history no file called just "-wal" is named.
std::string Beside(const std::string& database, const char* suffix) {
    return database.empty() ? database : database + suffix;
}

}  // namespace

std::vector<NamedFile> HistoryFiles(const std::string& history) {
    return {{"history", history},
            {"history's log", Beside(history, "-wal")},
            {"history's shared memory", Beside(history, "-shm")},
            {"history's journal", Beside(history, "-journal")}};
}

std::unique_ptr<HistoryStore> OpenHistory(const std::string& path, std::int64_t keepSeconds) {
    if (path.empty()) return nullptr;
    HistoryStore::Settings kept;
    kept.keepSeconds = keepSeconds;
    return std::make_unique<HistoryStore>(path, kept);
}

bool FinishHistory(HistoryStore& history, const std::function<void(const std::string&)>& say) {
    // Finish must come before LastError is read, as the message explains the records it gave up.
    const std::size_t dropped = history.Finish();
    if (dropped == 0) return true;
    say(std::to_string(dropped) + (dropped == 1 ? " record" : " records") +
        " of history not stored: " + history.LastError());
    return false;
}

}  // namespace drvhost
