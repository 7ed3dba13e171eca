// drvhost: loads device plug-ins and polls their devices over Modbus RTU
// lines, as the site-monitoring host does: a site file's lines, or the one
// device the command line names as a site of one line.
#include <atomic>
#include <csignal>
#include <iostream>

#include "tools/common/command_line.h"
#include "tools/drvhost/config/one_device_site.h"
#include "tools/drvhost/config/options.h"
#include "tools/drvhost/config/site_id.h"
#include "tools/drvhost/malloc_arenas.h"
#include "tools/drvhost/site_run.h"

namespace {

std::atomic<bool> g_stop{false};
std::atomic<bool> g_reload{false};

extern "C" void OnStopSignal(int) {
    g_stop = true;
}

// The reload itself runs on the run's thread, which looks at the flag.
extern "C" void OnReloadSignal(int) {
    g_reload = true;
}

void InstallStopSignals() {
    struct sigaction action {};
    action.sa_handler = OnStopSignal;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
    // SIGHUP reads the site again, as daemons do (systemctl reload).
    struct sigaction reload {};
    reload.sa_handler = OnReloadSignal;
    sigemptyset(&reload.sa_mask);
    sigaction(SIGHUP, &reload, nullptr);
    // A reader of standard error that went away must not end the run; the
    // write fails instead.
    signal(SIGPIPE, SIG_IGN);
}

}  // namespace

int main(int argc, char** argv) {
    drvhost::BoundMallocArenas();
    try {
        const drvhost::HostOptions options = drvhost::ParseHostOptions(argc, argv);
        if (options.help) {
            std::cout << drvhost::HostUsage();
            return 0;
        }
        if (options.version) {
            std::cout << drvhost::HostVersion() << '\n';
            return 0;
        }
        InstallStopSignals();
        const auto load = [&options] {
            drvhost::SiteConfig site = options.site.empty() ? drvhost::OneDeviceSite(options)
                                                            : drvhost::LoadSiteFile(options.site);
            drvhost::SettleSiteId(site, options.siteId);
            return site;
        };
        return drvhost::RunSite(load(), options, g_stop, {&g_reload, load});
    } catch (const tools::UsageError& error) {
        std::cerr << "drvhost: " << error.what() << std::endl;
        return 2;
    } catch (const std::exception& error) {
        std::cerr << "drvhost: " << error.what() << std::endl;
        return 1;
    }
}
