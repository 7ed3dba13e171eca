#include "tools/drvhost/store/writable_database.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "tools/common/command_line.h"

namespace drvhost {
namespace {

// Checked without opening them: closing a descriptor of a file drops every
// lock the process holds on it, SQLite's own included.
void RefuseUnwritable(const std::string& file, const std::string& opening) {
    struct stat info {};
    if (stat(file.c_str(), &info) != 0) {
        if (errno == ENOENT) return;  // made by SQLite when it needs it
        throw tools::UsageError(opening + ": " + file + ": " + std::strerror(errno));
    }
    if (!S_ISREG(info.st_mode)) {
        throw tools::UsageError(opening + ": " + file + " is not a regular file");
    }
    if (faccessat(AT_FDCWD, file.c_str(), R_OK | W_OK, AT_EACCESS) != 0) {
        throw tools::UsageError(opening + ": " + file +
                                " cannot be read and written: " + std::strerror(errno));
    }
}

}  // namespace

sqlite3* OpenWritableDatabase(const std::string& path, const std::string& what, int busyTimeoutMs) {
    const std::string opening = "cannot open " + what + " " + path;
    for (const char* suffix : {"", "-wal", "-shm"}) RefuseUnwritable(path + suffix, opening);
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) !=
        SQLITE_OK) {
        const std::string reason = db != nullptr ? sqlite3_errmsg(db) : "out of memory";
        sqlite3_close(db);
        throw tools::UsageError(opening + ": " + reason);
    }
    sqlite3_busy_timeout(db, busyTimeoutMs);
    // What the checks above cannot see (a read-only mount, a file made
    // immutable): the write lock is refused. A lock another process holds
    // is no fault of the file.
    const int begin = sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
    const std::string reason = sqlite3_errmsg(db);
    sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
    if (begin != SQLITE_OK && begin != SQLITE_BUSY && begin != SQLITE_LOCKED) {
        sqlite3_close(db);
        throw tools::UsageError(opening + ": cannot be written: " + reason);
    }
    return db;
}

}  // namespace drvhost
