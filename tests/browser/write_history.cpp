// Writes a history file with nearly a day (or MINUTES) of one member of one
// device, a cycle a minute, as drvhost would have stored it, for the browser
// test's plots:
//   browser_write_history FILE NOW DATA_ID MEMBER [MINUTES]
// The series ends two minutes before NOW (seconds since the epoch), which the
// test gives, so the test's clock sets every time in the file.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <string>

#include "tests/drvhost/store/history_fixture.h"

int main(int argc, char** argv) {
    if (argc != 5 && argc != 6) {
        std::fprintf(stderr, "usage: browser_write_history FILE NOW DATA_ID MEMBER [MINUTES]\n");
        return 2;
    }
    try {
        const std::int64_t now = std::stoll(argv[2]);
        const auto dataId = static_cast<std::uint32_t>(std::stoul(argv[3]));
        e2e::HistoryWriter writer(argv[1]);
        const std::int64_t last = (now - 120) / 60 * 60;
        constexpr std::int64_t kDay = 86400;
        // Ten minutes short of a day, so that the plot opens on its 24 h span.
        const std::int64_t minutes = argc == 6 ? std::stoll(argv[5]) : kDay / 60 - 10;
        for (std::int64_t time = last - (minutes - 1) * 60; time <= last; time += 60) {
            // A daily swing of a few volts, so min, max and mean differ.
            const double value = 230.0 + 5.0 * std::sin(static_cast<double>(time % kDay) / 13751.0);
            if (!writer.Cycle(dataId, time, {{argv[4], value}})) {
                std::fprintf(stderr, "browser_write_history: a cycle was not stored\n");
                return 1;
            }
        }
    } catch (const std::exception& error) {
        std::fprintf(stderr, "browser_write_history: %s\n", error.what());
        return 1;
    }
    return 0;
}
