#pragma once

#include <sys/types.h>

#include <cstddef>
#include <string>

namespace drvhost {

// How many bytes each kind of file drvhost reads by name may hold. Each is
// far above what such a file needs and low enough that a wrong file (a log,
// an image, a disk) is refused at once instead of filling memory.
constexpr std::size_t kSettingsFileLimit = 1 << 20;      // JSON of a few KiB
constexpr std::size_t kSiteFileLimit = 1 << 20;          // a few lines per device
constexpr std::size_t kSignalMapFileLimit = 4 << 20;     // what the plug-in itself reads
constexpr std::size_t kCredentialsFileLimit = 64 << 10;  // a user line and a password line
constexpr std::size_t kCaFileLimit = 4 << 20;            // a system bundle is about 200 KiB
constexpr std::size_t kCertFileLimit = 1 << 20;          // a chain of a few certificates
constexpr std::size_t kKeyFileLimit = 1 << 20;           // one key

// A file read whole, and its mode as the open file had it.
struct FileBytes {
    std::string bytes;
    mode_t mode = 0;
};

// What kind of file `mode` is: "a FIFO", "a directory", "a regular file".
std::string FileKindText(mode_t mode);

// "1 MiB", "64 KiB", "100 bytes".
std::string SizeText(std::size_t bytes);

// Reads the file at `path`, which must be a regular file or a link to one,
// of at most `limit` bytes. It is opened without blocking, so that a FIFO
// or a device swapped in after the first look is refused, not waited on.
// Throws tools::UsageError with one line: `what`, the path and the fault,
// "settings file /x: is a FIFO, not a regular file".
FileBytes ReadBoundedFile(const std::string& path, const std::string& what, std::size_t limit);

// The same checks, without keeping the bytes: for a file another part reads.
void CheckBoundedFile(const std::string& path, const std::string& what, std::size_t limit);

// For a file that holds a secret: a warning when group or others may read
// it, "warning: keyFile /k can be read by group or others (mode 0644); ...";
// empty when they may not.
std::string SecretFileWarning(const FileBytes& file, const std::string& what,
                              const std::string& path);

}  // namespace drvhost
