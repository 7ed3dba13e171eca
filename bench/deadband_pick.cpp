// What the points by exception cost a cycle: DeadbandFilter::Pick over a
// device's 54 numeric members, their readings moving a little each cycle as
// single-precision values do. Counted with callgrind, `valgrind
// --tool=callgrind --toggle-collect='drvhost::DeadbandFilter::Pick*'
// drvhost_deadband_pick CYCLES`: (the count of 101 cycles minus that of 1)
// / 100.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "tools/drvhost/config/member_description.h"
#include "tools/drvhost/points/device_points.h"
#include "tools/drvhost/publish/deadband_filter.h"

namespace {

constexpr int kMembers = 54;
constexpr double kDefaultPercent = 1;
constexpr std::int64_t kHeartbeatSeconds = 60;

void Read(drvhost::DevicePoints& points, int cycle) {
    points.seq = static_cast<std::uint64_t>(cycle);
    points.utcSeconds = 1798000000 + cycle;
    for (int k = 0; k < kMembers; ++k) {
        const double base = 10.0 * (k + 1) + 0.37 * k;
        const double moved = base * (1 + 0.0005 * ((cycle * 7 + k * 13) % 11 - 5));
        points.points[static_cast<std::size_t>(k)].number = static_cast<float>(moved);
    }
}

}  // namespace

int main(int argc, char** argv) {
    const int cycles = argc > 1 ? std::atoi(argv[1]) : 100;
    const drvhost::MemberDescription undescribed;
    drvhost::DeadbandFilter filter(undescribed, kDefaultPercent, kHeartbeatSeconds);
    drvhost::DevicePoints points;
    points.points.resize(kMembers);
    for (int k = 0; k < kMembers; ++k) {
        drvhost::Point& point = points.points[static_cast<std::size_t>(k)];
        point.name = point.id = "m" + std::to_string(k);
        point.numeric = true;
    }
    std::size_t sent = 0;
    for (int cycle = 1; cycle <= cycles; ++cycle) {
        Read(points, cycle);
        sent += filter.Pick(points).points.size();
    }
    std::printf("cycles %d, members sent %zu\n", cycles, sent);
    return 0;
}
