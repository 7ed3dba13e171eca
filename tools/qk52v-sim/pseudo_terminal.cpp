#include "tools/qk52v-sim/pseudo_terminal.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <system_error>

#include "tools/common/command_line.h"

namespace qk52v_sim {
namespace {

[[noreturn]] void ThrowErrno(const std::string& what) {
    throw std::system_error(errno, std::generic_category(), what);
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
    if (!link_.empty()) unlink(link_.c_str());
    close(heldSlave_);
    close(master_);
}

void PseudoTerminal::LinkAs(const std::string& link) {
    struct stat info {};
    if (lstat(link.c_str(), &info) == 0) {
        if (!S_ISLNK(info.st_mode)) {
            throw tools::UsageError("--pty " + link + ": exists and is not a symbolic link");
        }
        unlink(link.c_str());
    }
    if (symlink(slaveName_.c_str(), link.c_str()) != 0) {
        throw std::system_error(errno, std::generic_category(), "--pty " + link);
    }
    link_ = link;
}

}  // namespace qk52v_sim
