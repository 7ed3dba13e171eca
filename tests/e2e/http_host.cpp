/*
 * Runs drvhost on the simulator with a caller's http map and learns its port by polling standard
 * error, then stops it when the HttpHost is destroyed. A separate helper reads a process's figures
 * from /proc.
 */
#include "tests/e2e/http_host.h"

#include <signal.h>

#include <chrono>
#include <fstream>

#include "tests/e2e/http_client.h"

namespace e2e {

std::vector<std::string> HttpHostCommand(const TempDir& dir, const std::string& http) {
    WriteText(dir / "site.yaml",
              "http:\n" + http +
                  "lines:\n  - port: simulate\n    devices:\n"
                  "      - plugin: " +
                  std::string(QK_PLUGIN_PATH) +
                  "\n        slave: 1\n        dataId: 7\n        interval: 0.5\n");
    return {QK_DRVHOST_PATH, "--site", dir / "site.yaml"};
}

HttpHost::HttpHost(const TempDir& dir, const std::string& http, int openFiles)
    : errPath_(dir / "host.err") {
    std::vector<std::string> command = HttpHostCommand(dir, http);
    if (openFiles > 0) {
        // The shell takes the old command's first word as $0 and the rest as "$@". exec replaces
        // the shell, so the limit carries over and SIGTERM reaches drvhost itself.
        command.insert(
            command.begin(),
            {"/bin/sh", "-c", "ulimit -n " + std::to_string(openFiles) + " && exec \"$0\" \"$@\""});
    }
    process_ = std::make_unique<ChildProcess>(command, dir / "host.out", errPath_);
    WaitUntil(
        [&] {
            const std::optional<int> serving = ServingPort(Err());
            if (serving) port_ = *serving;
            return serving.has_value();
        },
        std::chrono::seconds(20));
}

HttpHost::~HttpHost() {
    process_->Signal(SIGTERM);
    process_->Wait(std::chrono::seconds(20));
}

std::string HttpHost::Err() const {
    return ReadText(errPath_);
}

long ProcessStatusKiB(int pid, const std::string& field) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        // For "VmRSS:   5120 kB" stol skips the blanks and stops at the unit, giving 5120. The
        // colon keeps a longer field name from matching. A process already gone gives -1.
        if (line.rfind(field + ":", 0) == 0) return std::stol(line.substr(field.size() + 1));
    }
    return -1;
}

}  // namespace e2e
