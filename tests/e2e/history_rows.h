#pragma once

#include <string>

namespace e2e {

// The count of rows of a history file's table, -1 when it cannot be read.
// With `sql`, runs it on the file first (opened for writing then; read-only
// otherwise, so that counting leaves no journal of its own behind).
long long HistoryRows(const std::string& path, const char* sql = nullptr);

}  // namespace e2e
