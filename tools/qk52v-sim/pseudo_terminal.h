#pragma once

#include <string>

namespace qk52v_sim {

// A pseudo-terminal whose slave side a master opens like a serial port. The
// simulator serves on the master side and keeps one slave descriptor open,
// so that masters may come and go without the line hanging up.
class PseudoTerminal {
public:
    PseudoTerminal();  // throws std::system_error
    ~PseudoTerminal();
    PseudoTerminal(const PseudoTerminal&) = delete;
    PseudoTerminal& operator=(const PseudoTerminal&) = delete;

    int MasterFd() const { return master_; }
    const std::string& SlaveName() const { return slaveName_; }

    // Makes `link` a symbolic link to the slave device. A link a simulator
    // left behind (to a pseudo-terminal that is gone or was made anew since)
    // is replaced; anything else there is refused with tools::UsageError.
    // Removed again on destruction if it still leads to this pseudo-terminal.
    void LinkAs(const std::string& link);

private:
    int master_ = -1;
    int heldSlave_ = -1;
    std::string slaveName_;
    std::string link_;
};

}  // namespace qk52v_sim
