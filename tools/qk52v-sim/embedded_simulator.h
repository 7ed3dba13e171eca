#pragma once

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace qk52v_sim {

class PseudoTerminal;

// The simulator with live values, serving on a pseudo-terminal from a thread
// of the calling program, for a host that has no device at hand.
class EmbeddedSimulator {
public:
    explicit EmbeddedSimulator(int slave);  // throws std::system_error
    // Answers each of `slaves`, each with its own live values.
    explicit EmbeddedSimulator(const std::vector<int>& slaves);
    ~EmbeddedSimulator();
    EmbeddedSimulator(const EmbeddedSimulator&) = delete;
    EmbeddedSimulator& operator=(const EmbeddedSimulator&) = delete;

    // The device a master opens.
    const std::string& Port() const;

private:
    std::unique_ptr<PseudoTerminal> pty_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

}  // namespace qk52v_sim
