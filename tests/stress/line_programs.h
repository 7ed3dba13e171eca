#pragma once

// The programs of a serial-fault run: qk52v-sim on a pseudo-terminal and
// drvhost, each a child process with its output in files of a scratch folder.
#include <sys/types.h>

#include <chrono>
#include <string>
#include <vector>

namespace stress {

class ChildProgram {
public:
    // Starts `argv`; standard output and error go to `outPath` and `errPath`.
    ChildProgram(const std::vector<std::string>& argv, const std::string& outPath,
                 const std::string& errPath);
    ~ChildProgram();  // one still running is killed
    ChildProgram(const ChildProgram&) = delete;
    ChildProgram& operator=(const ChildProgram&) = delete;

    void Signal(int signal) const;
    // The exit status (128 + signal when killed), or -1 when it had not
    // ended in time, after which it is killed.
    int Wait(std::chrono::milliseconds timeout);

private:
    bool Running();

    pid_t pid_ = -1;
    int status_ = -1;
};

std::string ReadText(const std::string& path);

// The simulator serving on a pseudo-terminal linked as `link`, with `options`;
// returns once it is ready.
class LineSimulator {
public:
    LineSimulator(const std::string& link, const std::string& folder,
                  const std::vector<std::string>& options);
    // Ends it, and with it the pseudo-terminal.
    void Stop();
    ChildProgram& Program() { return program_; }

private:
    std::string outPath_;
    ChildProgram program_;
};

}  // namespace stress
