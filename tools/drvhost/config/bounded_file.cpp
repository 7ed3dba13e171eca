/*
 * Reads a named file into memory under a byte limit, or only checks that it could be. Both entry
 * points go through OpenChecked, which leaves an open descriptor and the stat data of the opened
 * file; ReadBoundedFile then reads from that descriptor, never from the path again. Faults leave
 * through Refuse as a UsageError, and Descriptor closes the file on that way out too.
 */
#include "tools/drvhost/config/bounded_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "tools/common/command_line.h"

namespace drvhost {
namespace {

constexpr std::size_t kKiB = 1024;
constexpr std::size_t kMiB = kKiB * kKiB;
constexpr std::size_t kReadChunk = 64 * kKiB;

[[noreturn]] void Refuse(const std::string& what, const std::string& path,
                         const std::string& fault) {
    throw tools::UsageError(what + " " + path + ": " + fault);
}

// Where the link at `path`, and any link it leads to, ends.
std::string LinkEnd(const std::string& path) {
    namespace fs = std::filesystem;
    constexpr int kMostLinks = 40;  // as the kernel follows them
    fs::path at(path);
    for (int link = 0; link < kMostLinks; ++link) {
        std::error_code error;
        if (!fs::is_symlink(fs::symlink_status(at, error))) break;
        const fs::path target = fs::read_symlink(at, error);
        if (error) break;
        // A relative target counts from the folder of its link: /etc/a pointing to ../b becomes
        // /etc/../b, which is normalised to /b at the end.
        at = target.is_absolute() ? target : at.parent_path() / target;
    }
    return at.lexically_normal().string();
}

// What stat's or open's `error` means for the file.
std::string Unreachable(const std::string& path, int error) {
    if (error == ENOENT) {
        struct stat link {};
        // stat follows links, so ENOENT can mean a missing path or a link to nothing; lstat looks
        // at the link itself and tells them apart.
        if (lstat(path.c_str(), &link) == 0 && S_ISLNK(link.st_mode)) {
            return "does not exist (it is a link to the missing file " + LinkEnd(path) + ")";
        }
        return "does not exist";
    }
    if (error == ELOOP) return "is a link that leads round in a loop";
    return std::string("cannot be read: ") + std::strerror(error);
}

void CheckKindAndSize(const struct stat& info, const std::string& path, const std::string& what,
                      std::size_t limit) {
    if (!S_ISREG(info.st_mode)) {
        Refuse(what, path, "is " + FileKindText(info.st_mode) + ", not a regular file");
    }
    // A file of exactly the limit passes. The cast widens, so a large size is not cut down where
    // size_t has 32 bits.
    if (static_cast<unsigned long long>(info.st_size) > limit) {
        Refuse(what, path, "is larger than " + SizeText(limit));
    }
}

// A descriptor, closed when this goes.
class Descriptor {
public:
    Descriptor() = default;
    ~Descriptor() {
        if (fd_ >= 0) close(fd_);
    }
    // A copy would close the same number twice, and by then it might belong to another file.
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    void Set(int fd) { fd_ = fd; }
    int Get() const { return fd_; }

private:
    int fd_ = -1;
};

// Opens the file after a first look at what it is, so that no device is
// opened at all, and looks again at what was opened, in case the path was
// swapped meanwhile. O_NONBLOCK keeps a FIFO swapped in from blocking open.
void OpenChecked(const std::string& path, const std::string& what, std::size_t limit,
                 Descriptor& file, struct stat& info) {
    if (stat(path.c_str(), &info) != 0) Refuse(what, path, Unreachable(path, errno));
    CheckKindAndSize(info, path, what, limit);
    // O_CLOEXEC keeps the descriptor out of programs started later, and O_NOCTTY keeps a terminal
    // from becoming the controlling one.
    file.Set(open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
    if (file.Get() < 0) Refuse(what, path, Unreachable(path, errno));
    // This overwrites the first look, so the mode and size the caller gets belong to the file that
    // was opened.
    if (fstat(file.Get(), &info) != 0) Refuse(what, path, Unreachable(path, errno));
    CheckKindAndSize(info, path, what, limit);
}

}  // namespace

std::string FileKindText(mode_t mode) {
    if (S_ISREG(mode)) return "a regular file";
    if (S_ISFIFO(mode)) return "a FIFO";
    if (S_ISCHR(mode)) return "a character device";
    if (S_ISBLK(mode)) return "a block device";
    if (S_ISDIR(mode)) return "a directory";
    if (S_ISSOCK(mode)) return "a socket";
    return "something else";
}

std::string SizeText(std::size_t bytes) {
    // Only whole multiples get a unit: 65536 gives 64 KiB, but 1536 stays 1536 bytes. Zero divides
    // evenly by everything and is kept out, or it would read 0 MiB.
    if (bytes != 0 && bytes % kMiB == 0) return std::to_string(bytes / kMiB) + " MiB";
    if (bytes != 0 && bytes % kKiB == 0) return std::to_string(bytes / kKiB) + " KiB";
    return std::to_string(bytes) + (bytes == 1 ? " byte" : " bytes");
}

FileBytes ReadBoundedFile(const std::string& path, const std::string& what, std::size_t limit) {
    Descriptor file;
    struct stat info {};
    OpenChecked(path, what, limit, file, info);
    FileBytes result;
    result.mode = info.st_mode;
    // One byte past the limit tells a file that grew since fstat.
    std::string& bytes = result.bytes;
    bytes.reserve(static_cast<std::size_t>(info.st_size) + 1);
    while (bytes.size() <= limit) {
        const std::size_t offset = bytes.size();
        // With a limit of 65536 the first pass asks for 65536 bytes and the second for one. A file
        // of exactly that size then reads 0 and is accepted; one more byte makes 65537, which ends
        // the loop and is refused below. The request is at least one byte, so a result of 0 really
        // means the end of the file.
        bytes.resize(offset + std::min(kReadChunk, limit + 1 - offset));
        const ssize_t got = ::read(file.Get(), &bytes[offset], bytes.size() - offset);
        if (got < 0 && errno == EINTR) {
            // Drops the space added for the interrupted read, so the retry starts at the same
            // offset.
            bytes.resize(offset);
            continue;
        }
        if (got < 0) {
            Refuse(what, path, std::string("cannot be read: ") + std::strerror(errno));
        }
        bytes.resize(offset + static_cast<std::size_t>(got));
        if (got == 0) break;
    }
    if (bytes.size() > limit) Refuse(what, path, "is larger than " + SizeText(limit));
    return result;
}

std::string SecretFileWarning(const FileBytes& file, const std::string& what,
                              const std::string& path) {
    if ((file.mode & (S_IRGRP | S_IROTH)) == 0) return {};
    char mode[8];
    // The mask removes the file type bits: 0100644 is shown as 0644.
    std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(file.mode & 07777));
    return "warning: " + what + " " + path + " can be read by group or others (mode " + mode +
           "); chmod 600 it";
}

void CheckBoundedFile(const std::string& path, const std::string& what, std::size_t limit) {
    Descriptor file;
    struct stat info {};
    OpenChecked(path, what, limit, file, info);
}

}  // namespace drvhost
