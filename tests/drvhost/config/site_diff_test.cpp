// What a reload changes: each line of the site found again by its port (or a
// simulated line's name), and set up again only when something it polls
// with differs.
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/e2e_support.h"
#include "tools/common/command_line.h"
#include "tools/drvhost/config/site_diff.h"

namespace e2e {
namespace {

using drvhost::DiffSites;
using drvhost::FileTexts;
using drvhost::SiteConfig;
using drvhost::SiteDevice;
using drvhost::SiteDiff;
using drvhost::SiteLine;

// Derives the settings path from the data id, so devices with different ids have different files:
// Monitor(2, 32) uses /site/mode32.json, the path whose text the SettingsText case replaces. Name
// and interval keep their defaults, so a case that sets one of them makes a real difference.
SiteDevice Monitor(int slave, std::uint32_t dataId) {
    SiteDevice device;
    device.plugin = "/lib/qk52v_dr.so";
    device.slave = slave;
    device.dataId = dataId;
    device.settings = "/site/mode" + std::to_string(dataId) + ".json";
    device.workdir = "/site";
    return device;
}

// Four lines of two monitors each: /dev/ttyS0 .. /dev/ttyS3.
SiteConfig FourLines() {
    SiteConfig site;
    site.path = "/site/site.yaml";
    for (int k = 0; k < 4; ++k) {
        SiteLine line;
        line.port = "/dev/ttyS" + std::to_string(k);
        line.devices = {Monitor(1, 10 * k + 1), Monitor(2, 10 * k + 2)};
        site.lines.push_back(line);
    }
    return site;
}

// Gives every settings path in the site the same small text, in the form DiffSites takes. Nothing
// is read from disk, so the paths need not exist. The texts are a separate argument because a file
// can change while the site that names it stays the same.
FileTexts Texts(const SiteConfig& site) {
    FileTexts texts;
    for (const SiteLine& line : site.lines) {
        for (const SiteDevice& device : line.devices) texts[device.settings] = "{}";
    }
    return texts;
}

using Pairs = std::vector<std::pair<std::size_t, std::size_t>>;
using Indices = std::vector<std::size_t>;

// One edit to a site and the outcome expected. The numbers in added are places in the new site and
// those in removed are places in the old one. A pair is old place first, new place second, so {2,
// 1} is a line that moved up by one.
struct DiffCase {
    // Also becomes the test's name through the function at the end of the table, so it must be
    // unique and made of letters, digits and underscores, as GoogleTest requires.
    const char* what;
    // Gets the new site and the new texts, both still equal to the old ones, and edits them in
    // place.
    std::function<void(SiteConfig&, FileTexts&)> change;
    Indices added;
    Indices removed;
    Pairs changed;
    Pairs unchanged;
};

// Adds nothing of its own; it gives TEST_P a fixture that carries the DiffCase.
class SiteDiffTable : public ::testing::TestWithParam<DiffCase> {};

TEST_P(SiteDiffTable, FindsEachLineAgainAndSetsUpOnlyThoseThatDiffer) {
    const DiffCase& test = GetParam();
    const SiteConfig before = FourLines();
    const FileTexts beforeTexts = Texts(before);
    // Starting from copies means that whatever differs afterwards is the work of the case's change
    // function.
    SiteConfig after = before;
    FileTexts afterTexts = beforeTexts;
    test.change(after, afterTexts);
    const SiteDiff diff = DiffSites(before, beforeTexts, after, afterTexts);
    // Whole vectors are compared, so order counts as well. Pairs come in the order of the new
    // site's lines: swapping the first and last lines gives {3, 0}, {1, 1}, {2, 2}, {0, 3}.
    EXPECT_EQ(diff.added, test.added);
    EXPECT_EQ(diff.removed, test.removed);
    EXPECT_EQ(diff.changed, test.changed);
    EXPECT_EQ(diff.unchanged, test.unchanged);
}

// Each of the four lines found again at its own place with nothing to set up. It also serves where
// a fifth line is added, since the first four are then untouched.
const Pairs kAllSame = {{0, 0}, {1, 1}, {2, 2}, {3, 3}};

INSTANTIATE_TEST_SUITE_P(
    Reload, SiteDiffTable,
    ::testing::Values(
        DiffCase{"Nothing", [](SiteConfig&, FileTexts&) {}, {}, {}, {}, kAllSame},
        // Keys a reload does not poll with leave every line as it runs.
        DiffCase{"CommitAndMembers",
                 [](SiteConfig& site, FileTexts&) {
                     // Both belong to the whole run rather than to a line. StartOnlyChanges
                     // reports them as commitInterval and members, while the diff of lines stays
                     // silent.
                     site.commitSeconds = 5;
                     site.members = "/site/members.json";
                 },
                 {},
                 {},
                 {},
                 kAllSame},
        DiffCase{"LinesInAnotherOrder",
                 [](SiteConfig& site, FileTexts&) { std::swap(site.lines[0], site.lines[3]); },
                 {},
                 {},
                 {},
                 {{3, 0}, {1, 1}, {2, 2}, {0, 3}}},
        DiffCase{"DeviceAddedToTheFirst",
                 [](SiteConfig& site, FileTexts& texts) {
                     site.lines[0].devices.push_back(Monitor(3, 3));
                     // The path is the one Monitor(3, 3) builds for its settings, so the new
                     // device has its text like the others.
                     texts["/site/mode3.json"] = "{}";
                 },
                 {},
                 {},
                 {{0, 0}},
                 {{1, 1}, {2, 2}, {3, 3}}},
        DiffCase{"SecondRemoved",
                 [](SiteConfig& site, FileTexts&) { site.lines.erase(site.lines.begin() + 1); },
                 {},
                 {1},
                 {},
                 {{0, 0}, {2, 1}, {3, 2}}},
        DiffCase{"IntervalOfTheThird",
                 [](SiteConfig& site, FileTexts&) {
                     // A device's key counts against its line: lines are set up again as a whole,
                     // and one differing device is enough, as DeviceSlave further down shows.
                     for (SiteDevice& device : site.lines[2].devices) device.intervalSeconds = 0.5;
                 },
                 {},
                 {},
                 {{2, 2}},
                 {{0, 0}, {1, 1}, {3, 3}}},
        DiffCase{"AllThreeAtOnce",
                 [](SiteConfig& site, FileTexts&) {
                     site.lines[0].devices.push_back(Monitor(3, 3));
                     for (SiteDevice& device : site.lines[2].devices) device.intervalSeconds = 0.5;
                     // The erase has to come last. Before it, lines[2] is still the third line;
                     // after it, that line is at place 1. This is why the third line is expected
                     // as {2, 1} and the untouched fourth as {3, 2}.
                     site.lines.erase(site.lines.begin() + 1);
                 },
                 {},
                 {1},
                 {{0, 0}, {2, 1}},
                 {{3, 2}}},
        DiffCase{"PortRenamedIsAnotherLine",
                 [](SiteConfig& site, FileTexts&) { site.lines[1].port = "/dev/ttyUSB0"; },
                 {1},
                 {1},
                 {},
                 {{0, 0}, {2, 2}, {3, 3}}},
        DiffCase{"LineAdded",
                 [](SiteConfig& site, FileTexts&) {
                     SiteLine line;
                     // A server address identifies a line just as a device path does. No old line
                     // has this one, so the line counts as added, at place 4 behind the existing
                     // four.
                     line.port = "tcp://127.0.0.1:4001";
                     line.devices = {Monitor(1, 51)};
                     site.lines.push_back(line);
                 },
                 {4},
                 {},
                 {},
                 kAllSame},
        // Each key a line polls with sets it up again.
        DiffCase{"Baud",
                 [](SiteConfig& site, FileTexts&) { site.lines[3].baud = 19200; },
                 {},
                 {},
                 Pairs{{3, 3}},
                 Pairs{{0, 0}, {1, 1}, {2, 2}}},
        DiffCase{"Parity",
                 [](SiteConfig& site, FileTexts&) { site.lines[3].parity = 'E'; },
                 {},
                 {},
                 Pairs{{3, 3}},
                 Pairs{{0, 0}, {1, 1}, {2, 2}}},
        DiffCase{"StopBits",
                 [](SiteConfig& site, FileTexts&) { site.lines[3].stopBits = 2; },
                 {},
                 {},
                 Pairs{{3, 3}},
                 Pairs{{0, 0}, {1, 1}, {2, 2}}},
        DiffCase{"Timeout",
                 [](SiteConfig& site, FileTexts&) { site.lines[3].timeoutMs = 300; },
                 {},
                 {},
                 Pairs{{3, 3}},
                 Pairs{{0, 0}, {1, 1}, {2, 2}}},
        DiffCase{"Retries",
                 [](SiteConfig& site, FileTexts&) { site.lines[3].retries = 0; },
                 {},
                 {},
                 Pairs{{3, 3}},
                 Pairs{{0, 0}, {1, 1}, {2, 2}}},
        DiffCase{"Silence",
                 [](SiteConfig& site, FileTexts&) { site.lines[3].silenceMs = 5.0; },
                 {},
                 {},
                 Pairs{{3, 3}},
                 Pairs{{0, 0}, {1, 1}, {2, 2}}},
        DiffCase{"OfflineAfter",
                 [](SiteConfig& site, FileTexts&) { site.lines[3].offlineAfterCycles = 5; },
                 {},
                 {},
                 Pairs{{3, 3}},
                 Pairs{{0, 0}, {1, 1}, {2, 2}}},
        DiffCase{"Backoff",
                 [](SiteConfig& site, FileTexts&) { site.lines[3].backoffSeconds = 1; },
                 {},
                 {},
                 Pairs{{3, 3}},
                 Pairs{{0, 0}, {1, 1}, {2, 2}}},
        DiffCase{"BackoffLimit",
                 [](SiteConfig& site, FileTexts&) { site.lines[3].backoffLimitSeconds = 9; },
                 {},
                 {},
                 Pairs{{3, 3}},
                 Pairs{{0, 0}, {1, 1}, {2, 2}}},
        DiffCase{"LineName",
                 [](SiteConfig& site, FileTexts&) { site.lines[3].name = "bay4"; },
                 {},
                 {},
                 Pairs{{3, 3}},
                 Pairs{{0, 0}, {1, 1}, {2, 2}}},
        DiffCase{"DeviceSlave",
                 [](SiteConfig& site, FileTexts&) { site.lines[3].devices[1].slave = 9; },
                 {},
                 {},
                 Pairs{{3, 3}},
                 Pairs{{0, 0}, {1, 1}, {2, 2}}},
        DiffCase{"DeviceDataId",
                 [](SiteConfig& site, FileTexts&) { site.lines[3].devices[1].dataId = 99; },
                 {},
                 {},
                 Pairs{{3, 3}},
                 Pairs{{0, 0}, {1, 1}, {2, 2}}},
        DiffCase{"DeviceName",
                 [](SiteConfig& site, FileTexts&) { site.lines[3].devices[0].name = "pdu"; },
                 {},
                 {},
                 Pairs{{3, 3}},
                 Pairs{{0, 0}, {1, 1}, {2, 2}}},
        DiffCase{"DevicePlugin",
                 [](SiteConfig& site,
                    FileTexts&) { site.lines[3].devices[0].plugin = "/lib2/qk52v_dr.so"; },
                 {},
                 {},
                 Pairs{{3, 3}},
                 Pairs{{0, 0}, {1, 1}, {2, 2}}},
        DiffCase{"DeviceWorkdir",
                 [](SiteConfig& site, FileTexts&) { site.lines[3].devices[0].workdir = "/w"; },
                 {},
                 {},
                 Pairs{{3, 3}},
                 Pairs{{0, 0}, {1, 1}, {2, 2}}},
        DiffCase{"DevicesInAnotherOrder",
                 [](SiteConfig& site,
                    FileTexts&) { std::swap(site.lines[3].devices[0], site.lines[3].devices[1]); },
                 {},
                 {},
                 Pairs{{3, 3}},
                 Pairs{{0, 0}, {1, 1}, {2, 2}}},
        DiffCase{"DeviceRemoved",
                 [](SiteConfig& site, FileTexts&) { site.lines[3].devices.pop_back(); },
                 {},
                 {},
                 Pairs{{3, 3}},
                 Pairs{{0, 0}, {1, 1}, {2, 2}}},
        // The same path with another text is another device set-up.
        DiffCase{
            "SettingsText",
            [](SiteConfig&, FileTexts& texts) { texts["/site/mode32.json"] = R"({"mode": 1})"; },
            {},
            {},
            Pairs{{3, 3}},
            Pairs{{0, 0}, {1, 1}, {2, 2}}}),
    [](const ::testing::TestParamInfo<DiffCase>& info) { return std::string(info.param.what); });

// Simulated lines have no port to be known by: by their names, else by their
// place among the simulated lines without one.
TEST(SiteDiff, SimulatedLinesAreKnownByNameElseByPlace) {
    // Two unnamed lines with a named one between them, all simulated and so without a port.
    SiteConfig before;
    for (const char* name : {"", "east", ""}) {
        SiteLine line;
        line.simulate = true;
        line.name = name;
        // The same device on all three lines, so the lines cannot be told apart by what they poll;
        // just name and place are left.
        line.devices = {Monitor(1, 1)};
        before.lines.push_back(line);
    }
    SiteConfig after = before;
    // Afterwards east is at place 0 and the unnamed lines are at 1 and 2. The first unnamed line
    // is still the first of its kind, so old 0 pairs with new 1 and old 2 with new 2. Counting
    // places over all the lines would have paired them differently.
    std::swap(after.lines[0], after.lines[1]);  // east first: the unnamed keep their places
    // Makes the second unnamed line differ, so that {2, 2} comes out as changed and the pairing
    // can be seen.
    after.lines[2].devices[0].intervalSeconds = 2;
    // Both text maps are empty, so settings texts add no difference here.
    const SiteDiff diff = DiffSites(before, {}, after, {});
    EXPECT_TRUE(diff.added.empty());
    EXPECT_TRUE(diff.removed.empty());
    EXPECT_EQ(diff.changed, (Pairs{{2, 2}}));
    EXPECT_EQ(diff.unchanged, (Pairs{{1, 0}, {0, 1}}));
}

// The keys of the whole run a reload does not apply are named, each once, in
// a fixed order; the lines' own keys are not among them.
TEST(SiteDiff, NamesTheKeysThatTakeARestart) {
    // Several edits may lead to one key: the broker's address and the file it came from both count
    // as mqtt, and the server's port, writers and writes all count as modbusServer. The baud case
    // expects an empty list, since a line's own keys are the business of DiffSites.
    const struct {
        const char* what;
        std::function<void(SiteConfig&)> change;
        std::vector<std::string> keys;
    } kCases[] = {
        {"nothing", [](SiteConfig&) {}, {}},
        {"a line's baud", [](SiteConfig& site) { site.lines[0].baud = 19200; }, {}},
        {"site id", [](SiteConfig& site) { site.site = "south"; }, {"site"}},
        {"broker url", [](SiteConfig& site) { site.mqtt["url"] = "mqtt://b:1884"; }, {"mqtt"}},
        {"broker file", [](SiteConfig& site) { site.mqttPath = "/site/other.json"; }, {"mqtt"}},
        {"http port", [](SiteConfig& site) { site.http.port = 8081; }, {"http"}},
        {"users file named", [](SiteConfig& site) { site.http.usersFile = "/site/u"; }, {"http"}},
        {"members", [](SiteConfig& site) { site.members = "/site/m.yaml"; }, {"members"}},
        {"commit", [](SiteConfig& site) { site.commitSeconds = 2; }, {"commitInterval"}},
        {"floor",
         [](SiteConfig& site) {
             // The starting site sets no floor, so this is a floor appearing where there was none.
             // 1 << 20 is 1,048,576 bytes.
             drvhost::SpaceFloor floor;
             floor.kind = drvhost::SpaceFloor::Kind::kBytes;
             floor.bytes = 1 << 20;
             site.freeSpaceFloor = floor;
         },
         {"freeSpaceFloor"}},
        {"modbus server",
         [](SiteConfig& site) { site.modbusServer.enabled = true; },
         {"modbusServer"}},
        {"modbus writers",
         [](SiteConfig& site) { site.modbusServer.writers = {"192.0.2.7"}; },
         {"modbusServer"}},
        {"modbus writes",
         [](SiteConfig& site) { site.modbusServer.writes = true; },
         {"modbusServer"}},
        {"all at once",
         [](SiteConfig& site) {
             // The edits are made in another order than the keys are expected in, which shows that
             // the answer follows its own fixed order and not that of the changes.
             site.modbusServer.port = 1502;
             site.site = "south";
             site.commitSeconds = 2;
         },
         {"site", "commitInterval", "modbusServer"}},
    };
    // The starting site has values of its own for several keys, so those cases change one value
    // into another, such as port 8080 into 8081, rather than from unset to set.
    SiteConfig before = FourLines();
    before.site = "north";
    before.mqtt["url"] = "mqtt://b:1883";
    before.http.enabled = true;
    before.http.port = 8080;
    for (const auto& c : kCases) {
        // Adds the case's name to any failure below, as the expected list alone would not tell
        // which case it was.
        SCOPED_TRACE(c.what);
        // A fresh copy for every case, or the changes of earlier cases would pile up and add their
        // keys.
        SiteConfig after = before;
        c.change(after);
        EXPECT_EQ(drvhost::StartOnlyChanges(before, after), c.keys);
    }
}

TEST(SiteDiff, WritesDifferByAnyEntryOrChannel) {
    // The starting point is one allowed entry, and each case after the first alters a single thing
    // about it or about the settings around it.
    drvhost::WriteSettings before;
    before.given = true;
    drvhost::WriteAllow entry;
    entry.dataId = 11;
    entry.reg = 4245;
    entry.min = {0};
    entry.max = {1000};
    before.allow = {entry};
    const struct {
        const char* what;
        std::function<void(drvhost::WriteSettings&)> change;
        bool same;
    } kCases[] = {
        {"nothing", [](drvhost::WriteSettings&) {}, true},
        {"where in the file", [](drvhost::WriteSettings& w) { w.allow[0].fileLine = 40; }, true},
        {"broker", [](drvhost::WriteSettings& w) { w.broker = true; }, false},
        {"map gone", [](drvhost::WriteSettings& w) { w = {}; }, false},
        {"device", [](drvhost::WriteSettings& w) { w.allow[0].dataId = 12; }, false},
        {"register", [](drvhost::WriteSettings& w) { w.allow[0].reg = 4246; }, false},
        {"count", [](drvhost::WriteSettings& w) { w.allow[0].count = 2; }, false},
        {"min", [](drvhost::WriteSettings& w) { w.allow[0].min = {1}; }, false},
        {"max", [](drvhost::WriteSettings& w) { w.allow[0].max = {999}; }, false},
        {"confirm", [](drvhost::WriteSettings& w) { w.allow[0].confirm = true; }, false},
        {"entry removed", [](drvhost::WriteSettings& w) { w.allow.clear(); }, false},
        {"entry added", [](drvhost::WriteSettings& w) { w.allow.push_back(w.allow.front()); },
         false},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.what);
        drvhost::WriteSettings after = before;
        c.change(after);
        EXPECT_EQ(drvhost::SameWrites(before, after), c.same);
    }
}

// Uses real files in a temporary folder, since ReadSettingsTexts goes to disk, unlike the Texts
// helper above.
TEST(SiteDiff, ReadsEachSettingsFileOnceAndRefusesOneThatIsNotAFile) {
    TempDir dir;
    WriteText(dir / "a.json", R"({"mode": 1})");
    SiteConfig site;
    SiteLine line;
    line.port = "/dev/ttyS0";
    SiteDevice first = Monitor(1, 1);
    first.settings = dir / "a.json";
    // A second device that shares the first one's settings file.
    SiteDevice second = first;
    second.slave = 2;
    // A device without settings has an empty path, which must be passed over rather than opened as
    // a file.
    SiteDevice none = Monitor(3, 3);
    none.settings.clear();
    line.devices = {first, second, none};
    site.lines.push_back(line);
    const FileTexts texts = drvhost::ReadSettingsTexts(site);
    // Three devices lead to one entry: the two that share a file meet under one path, and the
    // third adds none. The text is kept exactly as written, unparsed, which is what lets DiffSites
    // compare it as text.
    EXPECT_EQ(texts, (FileTexts{{dir / "a.json", R"({"mode": 1})"}}));

    // The path exists but cannot be read as a file. The first device's file is still good, so one
    // bad path is enough to refuse the whole site.
    site.lines[0].devices[1].settings = dir.Path();  // a directory
    EXPECT_THROW(drvhost::ReadSettingsTexts(site), tools::UsageError);
}

}  // namespace
}  // namespace e2e
