// placeholder until the parser lands (not committed)
#include "tools/drvhost/site_file.h"
#include "tools/common/command_line.h"
#include "tools/drvhost/line_timing.h"
namespace drvhost {
// A silence set for the line wins, even one of 0 ms, because only its presence is tested;
// otherwise speed, parity and stop bits decide.
double FrameSilenceSeconds(const SiteLine& line) {
    return line.silenceMs ? *line.silenceMs / 1000
                          : DefaultFrameSilence(line.baud, line.parity, line.stopBits);
}
SiteConfig LoadSiteFile(const std::string& path) {
    throw tools::UsageError("no parser yet: " + path);
}
}  // namespace drvhost
