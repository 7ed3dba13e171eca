#pragma once

#include <memory>
#include <string>
#include <vector>

#include "tests/support/e2e_support.h"

namespace e2e {

// drvhost polling one simulated monitor (data id 7) with `http` as the site
// file's http map (lines of two-space indented keys), started by the test
// and stopped with SIGTERM when it goes. With `openFiles` drvhost runs under
// that open-file limit. Port() is the port it says it serves on, 0 when it
// said none within 20 s (Err() then says why).
class HttpHost {
public:
    HttpHost(const TempDir& dir, const std::string& http, int openFiles = 0);
    ~HttpHost();
    HttpHost(const HttpHost&) = delete;
    HttpHost& operator=(const HttpHost&) = delete;

    int Port() const { return port_; }
    std::string Err() const;
    ChildProcess& Process() { return *process_; }

private:
    std::string errPath_;
    std::unique_ptr<ChildProcess> process_;
    int port_ = 0;
};

// drvhost's command for such a site, to run to its end.
std::vector<std::string> HttpHostCommand(const TempDir& dir, const std::string& http);

// A figure of /proc/PID/status in KiB, such as VmHWM or VmRSS; -1 if none.
long ProcessStatusKiB(int pid, const std::string& field);

}  // namespace e2e
