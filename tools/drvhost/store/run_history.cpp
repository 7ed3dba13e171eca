/*
 * Carries a run's history from the names of its files, through opening the store, to the last
 * commit. An empty path means no history: it yields empty file names and a null store. A store
 * that was opened is finished at the end of the run, and losses are counted and worded there for
 * the caller's `say`.
 */
#include "tools/drvhost/store/run_history.h"

namespace drvhost {
namespace {

// An empty database name stays empty, so a run without history does not claim a bare "-wal" as one
// of its files.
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

std::unique_ptr<HistoryStore> OpenHistory(const std::string& path, std::int64_t keepSeconds,
                                          std::size_t maxWaiting, TrimClock::Say say,
                                          const SpaceFloor& floor) {
    if (path.empty()) return nullptr;
    HistoryStore::Settings kept;
    kept.keepSeconds = keepSeconds;
    kept.maxWaiting = maxWaiting;
    kept.say = std::move(say);
    kept.freeSpaceFloor = floor;
    return std::make_unique<HistoryStore>(path, kept);
}

bool FinishHistory(HistoryStore& history, const std::function<void(const std::string&)>& say) {
    // Finish runs before Dropped is read, so the count covers whatever was dropped up to then.
    const std::size_t given = history.Finish();
    if (history.Dropped() != 0) {
        say(std::to_string(history.Dropped()) + (history.Dropped() == 1 ? " record" : " records") +
            " of history dropped while waiting for the file, the oldest first, with " +
            std::to_string(history.DroppedWith()) + " plot and alarm rows");
    }
    if (given != 0) {
        say(std::to_string(given) + (given == 1 ? " record" : " records") +
            " of history not stored: " + history.LastError());
    }
    return given == 0 && history.Dropped() == 0;
}

}  // namespace drvhost
