/*
 * Starts helper programs as child processes, with their output in files, and makes sure they are
 * collected. status_ ties the methods together: -1 means not yet reaped, anything else is the
 * final result. LineSimulator builds on this and counts as started once "ready" shows up in the
 * output file.
 */
#include "tests/stress/line_programs.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace stress {

namespace {

std::vector<std::string> SimulatorCommand(const std::string& link,
                                          const std::vector<std::string>& options) {
    std::vector<std::string> argv{QK_SIM_PATH, "--pty", link};
    argv.insert(argv.end(), options.begin(), options.end());
    return argv;
}

}  // namespace

ChildProgram::ChildProgram(const std::vector<std::string>& argv, const std::string& outPath,
                           const std::string& errPath) {
    // These pointers borrow the strings in argv, which outlive the spawn call; the list must end
    // in a null pointer.
    std::vector<char*> args;
    args.reserve(argv.size() + 1);
    for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    // Truncation matters: a "ready" left by an earlier run would otherwise end the simulator's
    // wait too soon.
    posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0644);
    posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0644);
    // No PATH search takes place, so argv[0] must be a usable path. The error comes back as the
    // result, not through errno.
    const int error = posix_spawn(&pid_, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (error != 0) throw std::runtime_error("cannot start " + argv[0]);
}

ChildProgram::~ChildProgram() {
    if (Running()) {
        kill(pid_, SIGKILL);
        Wait(std::chrono::seconds(5));
    }
}

// Also reaps the child once it has ended and keeps its result: exit code 3 stays 3, death by
// SIGKILL (9) becomes 137.
bool ChildProgram::Running() {
    if (status_ != -1) return false;
    int raw = 0;
    if (waitpid(pid_, &raw, WNOHANG) != pid_) return true;
    status_ = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
    return false;
}

void ChildProgram::Signal(int signal) const {
    // After reaping, the system may give the pid to another process, so nothing is sent.
    if (status_ == -1) kill(pid_, signal);
}

int ChildProgram::Wait(std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (Running()) {
        if (std::chrono::steady_clock::now() >= deadline) {
            kill(pid_, SIGKILL);
            int raw = 0;
            // Blocks until the killed child is reaped. This call returns -1 for the timeout, while
            // later calls return the stored 137.
            waitpid(pid_, &raw, 0);
            status_ = 128 + SIGKILL;
            return -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return status_;
}

std::string ReadText(const std::string& path) {
    // A file that cannot be opened yields an empty string, so callers can poll early.
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

LineSimulator::LineSimulator(const std::string& link, const std::string& folder,
                             const std::vector<std::string>& options)
    : outPath_(folder + "/sim.out"),
      program_(SimulatorCommand(link, options), outPath_, folder + "/sim.err") {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (ReadText(outPath_).find("ready") == std::string::npos) {
        if (std::chrono::steady_clock::now() >= deadline) {
            // program_ is already constructed, so its destructor kills the child as the exception
            // leaves.
            throw std::runtime_error("the simulator did not get ready: " +
                                     ReadText(folder + "/sim.err"));
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

void LineSimulator::Stop() {
    // Asks politely first; Wait kills the simulator if it is still there after five seconds.
    program_.Signal(SIGTERM);
    program_.Wait(std::chrono::seconds(5));
}

}  // namespace stress
