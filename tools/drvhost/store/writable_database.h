#pragma once

#include <string>

struct sqlite3;

namespace drvhost {

// Opens the SQLite file at `path` for reading and writing, creating it when
// it does not exist, with `busyTimeoutMs` as its busy timeout. SQLite itself
// would open a file it cannot write read-only, and a write-ahead log or
// shared memory file it cannot write too, and then fail every write: here
// the file and those beside it must be regular files the run may write, and
// the connection must be able to take the write lock. Throws
// tools::UsageError "cannot open <what> <path>: ..." naming the file at
// fault (`what` is "history", "outbox in", ...).
sqlite3* OpenWritableDatabase(const std::string& path, const std::string& what, int busyTimeoutMs);

}  // namespace drvhost
