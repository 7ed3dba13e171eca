/*
 * Starts a program with its output redirected to files, and follows it by polling waitpid without
 * blocking. The exit status is collected in one of two places, Running or the timeout branch of
 * Wait, and kept in status_, where -1 means not collected yet. Wait drives Running through
 * WaitUntil, and the destructor uses both to leave no child behind.
 */
#include "tests/support/child_process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace e2e {

ChildProcess::ChildProcess(const std::vector<std::string>& argv, const std::string& stdoutPath,
                           const std::string& stderrPath) {
    // The extra slot stays null and ends the list, as posix_spawn requires; the other pointers
    // lead into argv's own strings.
    std::vector<char*> args(argv.size() + 1, nullptr);
    std::transform(argv.begin(), argv.end(), args.begin(),
                   [](const std::string& arg) { return const_cast<char*>(arg.c_str()); });
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, stdoutPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0644);
    posix_spawn_file_actions_addopen(&actions, 2, stderrPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0644);
    // posix_spawn does not search PATH, so argv[0] has to be a path to the program.
    const int error = posix_spawn(&pid_, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (error != 0) throw std::runtime_error("cannot start " + argv[0]);
}

ChildProcess::~ChildProcess() {
    if (Running()) {
        kill(pid_, SIGKILL);
        Wait(std::chrono::seconds(5));
    }
}

bool ChildProcess::Running() {
    // Once collected, the pid may belong to another process, so it is not waited for again.
    if (status_ != -1) return false;
    int raw = 0;
    const pid_t done = waitpid(pid_, &raw, WNOHANG);
    if (done != pid_) return true;
    // An exit with 3 gives 3, a death by SIGKILL (9) gives 137.
    status_ = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
    return false;
}

int ChildProcess::Wait(std::chrono::milliseconds timeout) {
    if (!WaitUntil([this] { return !Running(); }, timeout)) {
        kill(pid_, SIGKILL);
        // The blocking wait collects the killed child so that no zombie stays. A later Wait then
        // returns 137, not -1.
        int raw = 0;
        waitpid(pid_, &raw, 0);
        status_ = 128 + SIGKILL;
        return -1;
    }
    return status_;
}

void ChildProcess::Signal(int signal) const {
    kill(pid_, signal);
}

std::string ReadText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

bool WaitUntil(const std::function<bool()>& condition, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    // The condition is tested before the clock, so even a zero timeout tries it once.
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

}  // namespace e2e
