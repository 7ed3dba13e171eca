// Runs a program for a given time and says what it cost, from the kernel's
// own accounting (getrusage of the child): CPU time, its share of one core
// over the wall time, and peak resident memory. Each line the program writes
// to its standard error (where drvhost says what happens) is copied to a file
// with the seconds since the start in front, so that a bench can tell when
// something first happened. Its standard output is left as it is.
//
// usage: qk52v_measured_run SECONDS STAMPED-OUTPUT COMMAND [ARG...]
// After SECONDS (0: never) the program gets SIGTERM; SIGINT and SIGTERM sent
// here are passed on. The summary goes to standard error as one line:
//   measured: cpu C s (user U s, system S s) in W s: P % of one core; peak RSS R KiB;
//   written B bytes (cancelled K); status X
// where B and K are write_bytes and cancelled_write_bytes of /proc/PID/io,
// read once the program has ended and before it is reaped, so that its last
// commit counts too.
// and the exit status is the program's.
#include <signal.h>
#include <sys/resource.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

namespace {

volatile sig_atomic_t childPid = 0;

void PassOn(int signal) {
    if (childPid > 0) kill(childPid, signal);
}

double Seconds(const timeval& value) {
    return static_cast<double>(value.tv_sec) + static_cast<double>(value.tv_usec) / 1e6;
}

// The bytes the process sent to storage and those it took back, from
// /proc/PID/io; -1 each when it cannot be read.
struct StorageWrites {
    long long written = -1;
    long long cancelled = -1;
};

StorageWrites ReadStorageWrites(pid_t pid) {
    StorageWrites writes;
    std::ifstream io("/proc/" + std::to_string(pid) + "/io");
    std::string key;
    long long value = 0;
    // A few short lines; the count bounds the reading.
    for (int line = 0; line < 16 && io >> key >> value; ++line) {
        if (key == "write_bytes:") writes.written = value;
        if (key == "cancelled_write_bytes:") writes.cancelled = value;
    }
    return writes;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 4) {
        std::fprintf(stderr, "usage: qk52v_measured_run SECONDS STAMPED-OUTPUT COMMAND [ARG...]\n");
        return 2;
    }
    char* end = nullptr;
    const double limitSeconds = std::strtod(argv[1], &end);
    if (end == argv[1] || *end != '\0' || limitSeconds < 0) {
        std::fprintf(stderr, "qk52v_measured_run: %s is not a number of seconds\n", argv[1]);
        return 2;
    }
    std::ofstream stamped(argv[2], std::ios::trunc);
    if (!stamped) {
        std::fprintf(stderr, "qk52v_measured_run: cannot write %s\n", argv[2]);
        return 2;
    }
    int pipeEnds[2];
    if (pipe(pipeEnds) != 0) {
        std::perror("qk52v_measured_run: pipe");
        return 2;
    }
    const auto started = std::chrono::steady_clock::now();
    const pid_t pid = fork();
    if (pid < 0) {
        std::perror("qk52v_measured_run: fork");
        return 2;
    }
    if (pid == 0) {
        dup2(pipeEnds[1], STDERR_FILENO);
        close(pipeEnds[0]);
        close(pipeEnds[1]);
        execvp(argv[3], argv + 3);
        std::fprintf(stderr, "qk52v_measured_run: cannot run %s: %s\n", argv[3],
                     std::strerror(errno));
        _exit(127);
    }
    childPid = pid;
    close(pipeEnds[1]);
    struct sigaction action {};
    action.sa_handler = PassOn;
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
    if (limitSeconds > 0) {
        // The alarm ends the run: SIGALRM is turned into the child's SIGTERM.
        struct sigaction alarmAction {};
        alarmAction.sa_handler = [](int) { PassOn(SIGTERM); };
        sigaction(SIGALRM, &alarmAction, nullptr);
        itimerval timer{};
        timer.it_value.tv_sec = static_cast<time_t>(limitSeconds);
        timer.it_value.tv_usec = static_cast<suseconds_t>(
            (limitSeconds - static_cast<double>(timer.it_value.tv_sec)) * 1e6);
        setitimer(ITIMER_REAL, &timer, nullptr);
    }

    std::string pending;
    std::vector<char> buffer(65536);
    for (;;) {
        const ssize_t got = read(pipeEnds[0], buffer.data(), buffer.size());
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        const double at =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        pending.append(buffer.data(), static_cast<std::size_t>(got));
        std::size_t newline;
        while ((newline = pending.find('\n')) != std::string::npos) {
            char stamp[32];
            std::snprintf(stamp, sizeof stamp, "%.3f ", at);
            stamped << stamp << pending.substr(0, newline + 1);
            pending.erase(0, newline + 1);
        }
    }
    if (!pending.empty()) stamped << "- " << pending << '\n';  // a last line without its end
    close(pipeEnds[0]);

    // Ended but not yet reaped: its accounting is still readable.
    siginfo_t ended{};
    while (waitid(P_PID, static_cast<id_t>(pid), &ended, WEXITED | WNOWAIT) < 0 && errno == EINTR) {
    }
    const StorageWrites writes = ReadStorageWrites(pid);

    int status = 0;
    rusage usage{};
    while (wait4(pid, &status, 0, &usage) < 0) {
        if (errno != EINTR) {
            std::perror("qk52v_measured_run: wait4");
            return 2;
        }
    }
    const double wall =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    const double user = Seconds(usage.ru_utime);
    const double system = Seconds(usage.ru_stime);
    const int code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    std::fprintf(stderr,
                 "measured: cpu %.2f s (user %.2f s, system %.2f s) in %.1f s: %.2f %% of one "
                 "core; peak RSS %ld KiB; written %lld bytes (cancelled %lld); status %d\n",
                 user + system, user, system, wall, wall > 0 ? 100 * (user + system) / wall : 0.0,
                 usage.ru_maxrss, writes.written, writes.cancelled, code);
    return code;
}
