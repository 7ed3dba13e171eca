// The site file's writes map: every key read back, and one clear line for
// each fault, naming the file's line and the key.
#include <string>

#include <gtest/gtest.h>

#include "tests/support/e2e_support.h"
#include "tools/common/command_line.h"
#include "tools/drvhost/config/site_file.h"

namespace e2e {
namespace {

// Two devices, "bay1-pdu" (data id 101) and 102; `writes` follows from line 6.
std::string Site(const std::string& writes) {
    // This head takes exactly five lines, and the line numbers expected in the tests below count
    // on it: a line added here shifts each of them by one.
    return "lines:\n  - port: simulate\n    devices:\n"
           "      - {plugin: lib/qk52v_dr.so, slave: 1, dataId: 101, name: bay1-pdu}\n"
           "      - {plugin: lib/qk52v_dr.so, slave: 2, dataId: 102}\n" +
           writes;
}

// Puts an empty file where the site's plugin path points, so that the path exists under `dir`. The
// site text itself goes straight to the parser and is not written to disk; the site.yaml path
// shows up in the error messages.
drvhost::SiteConfig Parse(const TempDir& dir, const std::string& text) {
    WriteText(dir / "lib/qk52v_dr.so", "");
    return drvhost::ParseSiteText(dir / "site.yaml", text);
}

// The two entries differ on purpose: one names its device by name and leaves out count and
// confirm, the other goes by data id and sets both.
TEST(WriteSettings, ReadsTheAllowList) {
    TempDir dir;
    const drvhost::SiteConfig site = Parse(dir, Site("writes:\n"
                                                     "  broker: true\n"
                                                     "  allow:\n"
                                                     "    - device: bay1-pdu\n"
                                                     "      register: 4245\n"
                                                     "      min: 0\n"
                                                     "      max: 1000\n"
                                                     "    - device: 102\n"
                                                     "      register: 4240\n"
                                                     "      count: 3\n"
                                                     "      min: [0, 10, 1]\n"
                                                     "      max: 19\n"
                                                     "      confirm: true\n"));
    const drvhost::WriteSettings& writes = site.writes;
    EXPECT_TRUE(writes.given);
    EXPECT_TRUE(writes.broker);
    ASSERT_EQ(writes.allow.size(), 2u);
    EXPECT_EQ(writes.allow[0].dataId, 101u);
    EXPECT_EQ(writes.allow[0].reg, 4245);
    // Left out in the file, so this is the default of one register.
    EXPECT_EQ(writes.allow[0].count, 1);
    EXPECT_EQ(writes.allow[0].max, std::vector<std::uint16_t>{1000});
    EXPECT_FALSE(writes.allow[0].confirm);
    EXPECT_EQ(writes.allow[0].fileLine, 9);
    EXPECT_EQ(writes.allow[1].dataId, 102u);
    EXPECT_EQ(writes.allow[1].min, (std::vector<std::uint16_t>{0, 10, 1}));
    // A single bound is spread over all registers of the entry, so 19 with a count of 3 becomes
    // three times 19; the list given for min is kept as it is.
    EXPECT_EQ(writes.allow[1].max, (std::vector<std::uint16_t>{19, 19, 19}));
    EXPECT_TRUE(writes.allow[1].confirm);

    // Without the map nothing may be written, and the broker is off.
    const drvhost::SiteConfig none = Parse(dir, Site(""));
    // Tells a site without the map from one whose map is empty, as in the last check.
    EXPECT_FALSE(none.writes.given);
    EXPECT_TRUE(none.writes.allow.empty());
    EXPECT_FALSE(Parse(dir, Site("writes: {}\n")).writes.broker);
}

TEST(WriteSettings, RefusesBadEntriesNamingTheLineAndKey) {
    const std::string entry = "writes:\n  allow:\n    - device: bay1-pdu\n      register: 4245\n";
    const struct {
        std::string writes;
        int line;
        const char* message;
    } kCases[] = {
        {"writes: on\n", 6, "\"writes\" must be a map with broker and allow"},
        {"writes:\n  brokers: true\n", 7, "unknown key \"brokers\" in a writes"},
        {"writes:\n  broker: yes\n", 7, "key \"broker\": yes is not true or false"},
        {"writes:\n  allow: bay1-pdu\n", 7, "key \"allow\": needs a list of entries"},
        {"writes:\n  allow:\n    - bay1-pdu\n", 8, "each entry of \"allow\" must be a map"},
        {entry + "      min: 0\n      max: 1\n      mode: 1\n", 12, "unknown key \"mode\""},
        {"writes:\n  allow:\n    - {device: bay2, register: 1, min: 0, max: 1}\n", 8,
         "key \"device\": \"bay2\" names no device of the site (a device's name or data id)"},
        {"writes:\n  allow:\n    - {device: 103, register: 1, min: 0, max: 1}\n", 8,
         "\"103\" names no device"},
        {"writes:\n  allow:\n    - {register: 1, min: 0, max: 1}\n", 8,
         "key \"device\" is missing"},
        {"writes:\n  allow:\n    - {device: 102, min: 0, max: 1}\n", 8,
         "key \"register\" is missing"},
        {entry + "      min: 0\n", 8, "key \"max\": is missing: each entry gives min and max"},
        {entry + "      min: 0\n      max: 65536\n", 11,
         "key \"max\": 65536 is not a whole number from 0 to 65535"},
        {entry + "      min: -1\n      max: 1\n", 10, "key \"min\": -1 is not a whole number"},
        {entry + "      min: 5\n      max: 4\n", 11,
         "key \"max\": 4 is less than min (5) for register 4245"},
        {entry + "      count: 124\n      min: 0\n      max: 1\n", 10, "key \"count\": 124 is not"},
        {entry + "      count: 2\n      min: [0]\n      max: 1\n", 11,
         "key \"min\": gives 1 bounds for 2 registers"},
        {"writes:\n  allow:\n    - {device: 102, register: 65535, count: 2, min: 0, max: 1}\n", 8,
         "key \"count\": 2 registers from 65535 pass register 65535"},
        {entry + "      min: 0\n      max: 1\n      confirm: maybe\n", 12,
         "key \"confirm\": maybe is not true or false"},
    };
    // One directory serves all cases, since parsing only writes the same empty plugin file again.
    TempDir dir;
    for (const auto& c : kCases) {
        try {
            Parse(dir, Site(c.writes));
            // Reached only when the parser took a bad text. The failure does not end the test, so
            // the remaining cases still run.
            ADD_FAILURE() << "accepted: " << c.writes;
        } catch (const tools::UsageError& error) {
            // The line number is built into the expected text, so a right message at the wrong
            // line fails too.
            const std::string where =
                "site file " + (dir / "site.yaml") + ", line " + std::to_string(c.line) + ": ";
            const std::string text = error.what();
            // The place must open the message, while the text below may stand anywhere after it,
            // which lets a case give only the telling part.
            EXPECT_EQ(text.rfind(where, 0), 0u) << text;
            EXPECT_NE(text.find(c.message), std::string::npos) << text;
        }
    }
}

}  // namespace
}  // namespace e2e
