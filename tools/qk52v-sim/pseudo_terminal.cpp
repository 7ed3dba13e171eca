#include "tools/qk52v-sim/pseudo_terminal.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <system_error>

#include "tools/common/command_line.h"

namespace qk52v_sim {
namespace {

[[noreturn]] void ThrowErrno(const std::string& what) {
    throw std::system_error(errno, std::generic_category(), what);
}

// The target of a symbolic link, or empty when it cannot be read.
std::string LinkTarget(const std::string& link) {
    char target[4096];
    const ssize_t length = readlink(link.c_str(), target, sizeof target);
    if (length <= 0 || static_cast<std::size_t>(length) >= sizeof target) return {};
    return std::string(target, static_cast<std::size_t>(length));
}

// The folder of pseudo-terminal devices, "/dev/pts/" for "/dev/pts/3".
std::string FolderOf(const std::string& device) {
    return device.substr(0, device.rfind('/') + 1);
}

bool IsLater(const timespec& a, const timespec& b) {
    return a.tv_sec != b.tv_sec ? a.tv_sec > b.tv_sec : a.tv_nsec > b.tv_nsec;
}

bool IsDeviceNumber(const std::string& text) {
    return !text.empty() && text.find_first_not_of("0123456789") == std::string::npos;
}

}  // namespace

PseudoTerminal::PseudoTerminal() {
    master_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master_ < 0) ThrowErrno("posix_openpt");
    char name[128];
    if (grantpt(master_) != 0 || unlockpt(master_) != 0 ||
        ptsname_r(master_, name, sizeof name) != 0) {
        const int error = errno;
        close(master_);
        throw std::system_error(error, std::generic_category(), "pseudo-terminal set-up");
    }
    slaveName_ = name;
    heldSlave_ = open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
    termios raw{};
    if (heldSlave_ < 0 || tcgetattr(heldSlave_, &raw) != 0) {
        const int error = errno;
        if (heldSlave_ >= 0) close(heldSlave_);
        close(master_);
        throw std::system_error(error, std::generic_category(), slaveName_);
    }
    // Raw from the start: no echo and no newline translation of binary frames.
    cfmakeraw(&raw);
    tcsetattr(heldSlave_, TCSANOW, &raw);
}

PseudoTerminal::~PseudoTerminal() {
    // Only our own link goes: one that was replaced since belongs to someone else.
    if (!link_.empty() && LinkTarget(link_) == slaveName_) unlink(link_.c_str());
    close(heldSlave_);
    close(master_);
}

void PseudoTerminal::LinkAs(const std::string& link) {
    struct stat info {};
    if (lstat(link.c_str(), &info) == 0) {
        if (!S_ISLNK(info.st_mode)) {
            throw tools::UsageError("--pty " + link + ": exists and is not a symbolic link");
        }
        // A simulator links only to a pseudo-terminal device, so anything
        // else belongs to someone else.
        const std::string target = LinkTarget(link);
        const std::string folder = FolderOf(slaveName_);
        if (target.compare(0, folder.size(), folder) != 0 ||
            !IsDeviceNumber(target.substr(folder.size()))) {
            throw tools::UsageError("--pty " + link + ": exists and links to " + target +
                                    ", not to a simulator's pseudo-terminal; left as it is");
        }
        // The link is left over when its device is gone, or was made again
        // (its number reused) after the link: a device's node is created when
        // the pseudo-terminal is. A device as old as the link is still the one
        // a running simulator serves on.
        struct stat device {};
        if (target != slaveName_ && stat(target.c_str(), &device) == 0 &&
            !IsLater(device.st_ctim, info.st_mtim)) {
            throw tools::UsageError("--pty " + link + ": links to " + target +
                                    ", which is in use (another simulator?)");
        }
        unlink(link.c_str());
    }
    if (symlink(slaveName_.c_str(), link.c_str()) != 0) {
        // Also when another program made the path in the meantime: never replaced.
        throw tools::UsageError("--pty " + link +
                                ": cannot make the link: " + std::strerror(errno));
    }
    link_ = link;
}

}  // namespace qk52v_sim
