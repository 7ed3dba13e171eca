#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "tools/drvhost/config/distinct_files.h"
#include "tools/drvhost/store/history_store.h"

namespace drvhost {

// The history of a run, for a single device and a site alike.

// The history file and SQLite's own files next to it, for the check that
// the events file is none of them; empty paths when there is no history.
std::vector<NamedFile> HistoryFiles(const std::string& history);

// The store, or none when no history was asked for; at most `maxWaiting`
// records wait in memory for it, and it leaves `floor` free on its file
// system. `say` hears what trimming and waiting have to say. Throws
// tools::UsageError naming the file.
std::unique_ptr<HistoryStore> OpenHistory(const std::string& path, std::int64_t keepSeconds,
                                          std::size_t maxWaiting, TrimClock::Say say,
                                          const SpaceFloor& floor = SpaceFloor{});

// Commits what still waits; false, with the loss said, when rows were given
// up now or dropped while they waited.
bool FinishHistory(HistoryStore& history, const std::function<void(const std::string&)>& say);

}  // namespace drvhost
