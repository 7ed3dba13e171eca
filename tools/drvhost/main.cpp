// drvhost: the bench host. Loads a device plug-in and drives one device over
// a Modbus RTU line, as the site-monitoring host does.
#include <atomic>
#include <csignal>
#include <iostream>

#include "tools/common/command_line.h"
#include "tools/drvhost/bench_host.h"
#include "tools/drvhost/options.h"
#include "tools/drvhost/site_run.h"

namespace {

std::atomic<bool> g_stop{false};

extern "C" void OnStopSignal(int) {
    g_stop = true;
}

void InstallStopSignals() {
    struct sigaction action {};
    action.sa_handler = OnStopSignal;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
    // A closed terminal ends the run as a stop does: history committed.
    sigaction(SIGHUP, &action, nullptr);
    // A reader of standard error that went away must not end the run; the
    // write fails instead.
    signal(SIGPIPE, SIG_IGN);
}

}  // namespace

int main(int argc, char** argv) {
    try {
        const drvhost::HostOptions options = drvhost::ParseHostOptions(argc, argv);
        if (options.help) {
            std::cout << drvhost::HostUsage();
            return 0;
        }
        InstallStopSignals();
        if (!options.site.empty()) return drvhost::RunSite(options, g_stop);
        return drvhost::RunBenchHost(options, g_stop);
    } catch (const tools::UsageError& error) {
        std::cerr << "drvhost: " << error.what() << std::endl;
        return 2;
    } catch (const std::exception& error) {
        std::cerr << "drvhost: " << error.what() << std::endl;
        return 1;
    }
}
