#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

namespace e2e {

// A program started for a test, its output going to files.
class ChildProcess {
public:
    ChildProcess(const std::vector<std::string>& argv, const std::string& stdoutPath,
                 const std::string& stderrPath);
    ~ChildProcess();  // a child still running is killed
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    // The exit status (128 + signal when killed), or -1 when it did not end in
    // time, in which case it is killed.
    int Wait(std::chrono::milliseconds timeout);
    void Signal(int signal) const;
    pid_t Pid() const { return pid_; }
    bool Running();

private:
    pid_t pid_ = -1;
    int status_ = -1;
};

std::string ReadText(const std::string& path);
// Polls `condition` until it holds or the time is up.
bool WaitUntil(const std::function<bool()>& condition, std::chrono::milliseconds timeout);

}  // namespace e2e
