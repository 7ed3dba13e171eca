// The /metrics page: which lines are on it for an online and an offline
// device, with and without a member description, and how values and labels
// are written.
#include <gtest/gtest.h>

#include "tests/drvhost/web/web_state.h"
#include "tools/drvhost/web/metrics_text.h"

namespace drvhost {
namespace {

// The voltage and the breaker each name a metric, while the identity word has an empty one.
MemberDescription Described() {
    return MemberDescription({VoltageOfFeedAPhaseA(), BreakerOfFeedA(),
                              IdentityWord("系统硬件编码", "hw_code", "hardware code")});
}

// Matches a whole line by the newlines on both sides, so a sample ending in 1 is not found in one
// ending in 10. The page's very first line has no newline before it and cannot match.
bool Has(const std::string& page, const std::string& line) {
    return page.find("\n" + line + "\n") != std::string::npos;
}

// A line that a page holds, or must not.
struct PageLine {
    const char* what;
    // Held by reference, so the page has to be a string that outlives the array of cases; the
    // tests keep each page in a local.
    const std::string& page;
    std::string line;
    bool present;
};

// The array's length is deduced, so a case can be added without a count to keep in step.
template <std::size_t N>
void ExpectLines(const PageLine (&cases)[N]) {
    // A failed expectation does not stop the loop, so one run reports each wrong line by its
    // case's name.
    for (const PageLine& c : cases) EXPECT_EQ(Has(c.page, c.line), c.present) << c.what;
}

TEST(MetricsText, LinesOfThePage) {
    // The same state is written twice, so the two pages differ only by the description.
    const std::string described = MetricsText(TwoDeviceState(), Described());
    const std::string bare = MetricsText(TwoDeviceState(), MemberDescription());
    // Device 102's snapshot holds the same document and points as 101's, so its missing voltage
    // and alarm come from its being offline, not from a lack of data. The breaker has one series
    // for each of its options, 1 for the current one and 0 for the other. Answered exchanges are
    // the difference of two counters: 120 made less 7 failed is 113.
    const PageLine kCases[] = {
        {"up", described, "drvhost_up{site=\"hall\",data_id=\"101\",device=\"101\"} 1", true},
        {"offline: up 0", described,
         "drvhost_up{site=\"hall\",data_id=\"102\",device=\"pdu-102\"} 0", true},
        {"offline: last cycle time", described,
         "drvhost_last_cycle_timestamp_seconds{site=\"hall\",data_id=\"102\",device=\"pdu-102\"} "
         "1700000000",
         true},
        {"a voltage", described,
         "drvhost_voltage_volts{site=\"hall\",data_id=\"101\",device=\"101\",feed=\"A\",phase="
         "\"a\"} 230.12",
         true},
        {"offline: no voltage", described,
         "drvhost_voltage_volts{site=\"hall\",data_id=\"102\",device=\"pdu-102\",feed=\"A\",phase="
         "\"a\"} 230.12",
         false},
        {"the state it is in", described,
         "drvhost_breaker_state{site=\"hall\",data_id=\"101\",device=\"101\",feed=\"A\",state="
         "\"分闸\",state_text=\"分闸\"} 1",
         true},
        {"a state it is not in", described,
         "drvhost_breaker_state{site=\"hall\",data_id=\"101\",device=\"101\",feed=\"A\",state="
         "\"正常\",state_text=\"正常\"} 0",
         true},
        {"an alarm raised", described,
         "drvhost_alarm_active{site=\"hall\",data_id=\"101\",device=\"101\",alarm="
         "\"A路进线总开关分闸\",alarm_text="
         "\"A路进线总开关分闸\"} 1",
         true},
        {"an alarm not raised", described,
         "drvhost_alarm_active{site=\"hall\",data_id=\"101\",device=\"101\",alarm=\"系统总告警\","
         "alarm_text=\"系统总告警\"} 0",
         true},
        {"offline: no alarm", described,
         "drvhost_alarm_active{site=\"hall\",data_id=\"102\",device=\"pdu-102\",alarm="
         "\"系统总告警\",alarm_text=\"系统总告警\"} 0",
         false},
        {"cycles by result", described,
         "drvhost_cycles_total{site=\"hall\",data_id=\"101\",device=\"101\",result=\"failed\"} 1",
         true},
        {"exchanges answered", described,
         "drvhost_line_exchanges_total{site=\"hall\",line=\"/dev/ttyUSB0\",result=\"answered\"} "
         "113",
         true},
        {"exchanges failed", described,
         "drvhost_line_exchanges_total{site=\"hall\",line=\"/dev/ttyUSB0\",result=\"failed\"} 7",
         true},
        {"wire busy", described,
         "drvhost_line_wire_busy_ratio{site=\"hall\",line=\"/dev/ttyUSB0\"} 0.25", true},
        {"port open", described, "drvhost_line_port_open{site=\"hall\",line=\"/dev/ttyUSB0\"} 1",
         true},
        {"never quiet", described,
         "drvhost_line_never_quiet{site=\"hall\",line=\"/dev/ttyUSB0\"} 1", true},
        {"exchanges given up for it", described,
         "drvhost_line_never_quiet_exchanges_total{site=\"hall\",line=\"/dev/ttyUSB0\"} 3", true},
        {"no broker, no outbox", described, "drvhost_outbox_backlog_messages{site=\"hall\"} 0",
         false},
        {"without a description: members as they are", bare,
         "drvhost_member_value{site=\"hall\",data_id=\"101\",device=\"101\",member=\"A路进线-"
         "A相电压\"} 230.12",
         true},
        {"without a description: no named metric", bare,
         "drvhost_voltage_volts{site=\"hall\",data_id=\"101\",device=\"101\",feed=\"A\",phase="
         "\"a\"} 230.12",
         false},
    };
    ExpectLines(kCases);
}

// The values are the cycle's points, not the snapshot's copy of the
// document, and a snapshot without points shows none.
TEST(MetricsText, MeasurementsAreTheCyclesPoints) {
    SiteState state = TwoDeviceState();
    // A copy: the edits below must not reach the snapshot's own document, which has to go on
    // saying 230.12 for the two sources to be told apart.
    Json::Value document = state.snapshots.at(101)->document;
    document["A路进线-A相电压"] = 231.5;
    document["A路进线总开关状态"] = "正常";
    document["AlertArray"]["系统总告警"] = true;
    // From here on device 101's points say 231.5, normal state and alarm raised, while its
    // document still has the old values.
    WithPoints(state, 101, &document);
    // The copy shares its snapshots with the first state, but WithPoints puts a new snapshot in
    // the map it is given and leaves the shared one alone, so both pages can be written
    // afterwards.
    SiteState none = state;
    WithPoints(none, 101, nullptr);
    const std::string page = MetricsText(state, Described());
    const std::string nothing = MetricsText(none, Described());
    // Each source has its own value, so a line tells where it came from: 231.5 is the points',
    // 230.12 the document's. On the page without points, 230.12 would mean that the document was
    // used in their place. The up line does not depend on points and stays.
    const PageLine kCases[] = {
        {"the points' voltage", page,
         "drvhost_voltage_volts{site=\"hall\",data_id=\"101\",device=\"101\",feed=\"A\",phase="
         "\"a\"} 231.5",
         true},
        {"not the document's", page,
         "drvhost_voltage_volts{site=\"hall\",data_id=\"101\",device=\"101\",feed=\"A\",phase="
         "\"a\"} 230.12",
         false},
        {"the points' state", page,
         "drvhost_breaker_state{site=\"hall\",data_id=\"101\",device=\"101\",feed=\"A\",state="
         "\"正常\",state_text=\"正常\"} 1",
         true},
        {"the points' alarm", page,
         "drvhost_alarm_active{site=\"hall\",data_id=\"101\",device=\"101\",alarm=\"系统总告警\","
         "alarm_text=\"系统总告警\"} 1",
         true},
        {"no points: no voltage", nothing,
         "drvhost_voltage_volts{site=\"hall\",data_id=\"101\",device=\"101\",feed=\"A\",phase="
         "\"a\"} 230.12",
         false},
        {"no points: no alarm", nothing,
         "drvhost_alarm_active{site=\"hall\",data_id=\"101\",device=\"101\",alarm="
         "\"A路进线总开关分闸\",alarm_text="
         "\"A路进线总开关分闸\"} 1",
         false},
        {"no points: still up", nothing,
         "drvhost_up{site=\"hall\",data_id=\"101\",device=\"101\"} 1", true},
    };
    ExpectLines(kCases);
}

// With English labels in the description, a state and an alarm are named by
// them, the device's own text kept beside as state_text and alarm_text.
TEST(MetricsText, StatesAndAlarmsAreNamedInEnglishWithTheDevicesTextBeside) {
    // Labels pair with the options by position: the first option becomes normal and the second,
    // which the document holds, becomes open.
    MemberMeaning breaker = BreakerOfFeedA();
    breaker.label = "Feed A main breaker state";
    breaker.labels = {"normal", "open"};
    // The second alarm is given no label, which makes it the fallback case: its own text then
    // serves as both alarm and alarm_text.
    const MemberDescription members({VoltageOfFeedAPhaseA(), breaker},
                                    {{"A路进线总开关分闸", "breaker_a_open", "Feed A breaker open"},
                                     {"系统总告警", "sys_alarm_alarm"}});
    SiteState state = TwoDeviceState();
    auto snapshot = std::make_shared<DeviceSnapshot>(*state.snapshots.at(101));
    // Built with the same description that the page is given, where TwoDeviceState builds its
    // points with an empty one.
    snapshot->points = std::make_shared<const DevicePoints>(
        BuildPoints(std::make_shared<const Json::Value>(snapshot->document), members, 101, 21,
                    snapshot->wallSeconds));
    state.snapshots[101] = snapshot;
    const std::string page = MetricsText(state, members);
    // The third case is the counterpart of the first: once a label exists, the device's text may
    // no longer stand as the state, or the series would appear under two names.
    const PageLine kCases[] = {
        {"the state it is in", page,
         "drvhost_breaker_state{site=\"hall\",data_id=\"101\",device=\"101\",feed=\"A\",state="
         "\"open\",state_text=\"分闸\"} 1",
         true},
        {"a state it is not in", page,
         "drvhost_breaker_state{site=\"hall\",data_id=\"101\",device=\"101\",feed=\"A\",state="
         "\"normal\",state_text=\"正常\"} 0",
         true},
        {"no state by the device's text alone", page,
         "drvhost_breaker_state{site=\"hall\",data_id=\"101\",device=\"101\",feed=\"A\",state="
         "\"分闸\",state_text=\"分闸\"} 1",
         false},
        {"an alarm by its label", page,
         "drvhost_alarm_active{site=\"hall\",data_id=\"101\",device=\"101\",alarm=\"Feed A breaker "
         "open\","
         "alarm_text=\"A路进线总开关分闸\"} 1",
         true},
        {"an alarm without a label: its own text", page,
         "drvhost_alarm_active{site=\"hall\",data_id=\"101\",device=\"101\",alarm=\"系统总告警\","
         "alarm_text=\"系统总告警\"} 0",
         true},
    };
    ExpectLines(kCases);
}

// A share of a few seconds says little: the gauge waits for a minute.
TEST(MetricsText, NoWireBusyRatioBeforeAMinuteOfPolling) {
    SiteState state = TwoDeviceState();
    // An empty share stands for a line that has not been polled long enough; the other health
    // values of the line stay set.
    state.health.lines.at(0).busyShare.reset();
    const std::string page = MetricsText(state, Described());
    // The brace limits the search to samples, so HELP or TYPE lines for the family would not fail
    // it.
    EXPECT_EQ(page.find("drvhost_line_wire_busy_ratio{"), std::string::npos) << page;
    // Only the ratio is held back; the line's other gauges are still written.
    EXPECT_TRUE(Has(page, "drvhost_line_port_open{site=\"hall\",line=\"/dev/ttyUSB0\"} 1"));
}

TEST(MetricsText, EachFamilyOnceWithHelpAndType) {
    const std::string page = MetricsText(TwoDeviceState(), Described());
    for (const char* family : {"drvhost_up", "drvhost_voltage_volts", "drvhost_breaker_state",
                               "drvhost_line_exchanges_total", "drvhost_cycles_total"}) {
        // The space after the name keeps a family from matching a longer one that begins with it.
        const std::string type = std::string("# TYPE ") + family + " ";
        const auto first = page.find(type);
        // Has to stop the test here: with npos, first + 1 wraps to 0 and the next search would
        // start over from the top of the page.
        ASSERT_NE(first, std::string::npos) << family;
        EXPECT_EQ(page.find(type, first + 1), std::string::npos) << family;
        EXPECT_NE(page.find(std::string("# HELP ") + family + " "), std::string::npos) << family;
    }
    EXPECT_TRUE(Has(page, "# TYPE drvhost_cycles_total counter"));
    // The help text is put together from the description's quantity and unit, here "phase voltage"
    // and "V".
    EXPECT_TRUE(Has(page, "# HELP drvhost_voltage_volts phase voltage (V)"));
}

TEST(MetricsText, OutboxWhenTheRunPublishes) {
    SiteState state = TwoDeviceState();
    // A run that publishes, with the broker not connected, 12 messages waiting and 3 dropped.
    // Without the first flag the outbox lines are left out, as LinesOfThePage checks.
    state.health.run = {true, false, 12, 3};
    const std::string page = MetricsText(state, Described());
    EXPECT_TRUE(Has(page, "drvhost_broker_connected{site=\"hall\"} 0"));
    EXPECT_TRUE(Has(page, "drvhost_outbox_backlog_messages{site=\"hall\"} 12"));
    EXPECT_TRUE(Has(page, "drvhost_outbox_dropped_messages_total{site=\"hall\"} 3"));
}

TEST(MetricsText, HistoryRecordsWaitingAndDroppedWhenTheRunKeepsOne) {
    SiteState state = TwoDeviceState();
    // While no history is kept the series is absent altogether, and not shown as 0, which would
    // read as a history that keeps up.
    EXPECT_FALSE(
        Has(MetricsText(state, Described()), "drvhost_history_waiting_records{site=\"hall\"} 0"));
    state.health.history = {true, 1000, 7};
    const std::string page = MetricsText(state, Described());
    EXPECT_TRUE(Has(page, "drvhost_history_waiting_records{site=\"hall\"} 1000"));
    EXPECT_TRUE(Has(page, "drvhost_history_dropped_records_total{site=\"hall\"} 7"));
    EXPECT_TRUE(Has(page, "# TYPE drvhost_history_dropped_records_total counter"));
}

TEST(MetricsText, ValuesAndLabelsAsPrometheusReadsThem) {
    // A value is written with as many digits as it takes to read back the same double, and no
    // more: 230.12 stays short, while 0.1 + 0.2 needs all 17 digits to differ from 0.3. Large
    // whole numbers such as timestamps get no exponent, and infinity carries its sign.
    const struct {
        double value;
        const char* text;
    } kValues[] = {
        {230.12, "230.12"},
        {25.299999237060547, "25.299999237060547"},
        {0, "0"},
        {-850, "-850"},
        {1700000000, "1700000000"},
        {0.1 + 0.2, "0.30000000000000004"},
        {std::numeric_limits<double>::infinity(), "+Inf"},
        {std::numeric_limits<double>::quiet_NaN(), "NaN"},
    };
    for (const auto& c : kValues) EXPECT_EQ(SampleValue(c.value), c.text) << c.text;
    // The quote, the backslash and the newline each gain a backslash. A raw newline would break
    // the sample into two lines, and a raw quote would end the label early.
    EXPECT_EQ(LabelValue("a\"b\\c\nd"), "a\\\"b\\\\c\\nd");
}

// Every series says its site, so that a central Prometheus keeps sites
// apart; a device's series name it beside its data id, a line's by its
// name where it has one.
TEST(MetricsText, EverySeriesCarriesTheSiteAndTheNames) {
    SiteState state = TwoDeviceState();
    // Both are switched on, with zeros, so that the broker, outbox and history series are on the
    // page and go through the loop as well.
    state.health.run = {true, true, 0, 0};
    state.health.history = {true, 0, 0};
    // With a name set, the line label is expected to hold it in place of the port.
    state.health.lines.at(0).name = "bay1";
    state.health.devices.at(1).online = true;  // its measurements are shown too
    const std::string page = MetricsText(state, Described());
    std::size_t samples = 0;
    std::size_t from = 0;
    // Goes through the page line by line instead of looking for known names, so a family added
    // later is checked without a change here.
    while (from < page.size()) {
        const std::size_t end = page.find('\n', from);
        const std::string line = page.substr(from, end - from);
        from = end + 1;
        if (line.empty() || line[0] == '#') continue;
        ++samples;
        // The site is expected as the first label, directly after the opening brace.
        EXPECT_NE(line.find("{site=\"hall\""), std::string::npos) << line;
        // Device 101 has no name, so its device label falls back to the data id; device 102 shows
        // its name. Series without a data id, such as those of a line, pass both checks.
        if (line.find("data_id=\"101\"") != std::string::npos) {
            EXPECT_NE(line.find("data_id=\"101\",device=\"101\""), std::string::npos) << line;
        }
        if (line.find("data_id=\"102\"") != std::string::npos) {
            EXPECT_NE(line.find("data_id=\"102\",device=\"pdu-102\""), std::string::npos) << line;
        }
        if (line.rfind("drvhost_line_", 0) == 0) {
            EXPECT_NE(line.find("line=\"bay1\""), std::string::npos) << line;
        }
    }
    // Guards against an empty pass: on a page with few or no samples the loop would have had
    // little to fail on.
    EXPECT_GT(samples, 30u);
    // Shows that making device 102 online took effect, so its measurements were among the lines
    // checked.
    EXPECT_TRUE(Has(page,
                    "drvhost_voltage_volts{site=\"hall\",data_id=\"102\",device=\"pdu-102\","
                    "feed=\"A\",phase=\"a\"} 230.12"));
    // The port must not appear under any other label either once the line has a name.
    EXPECT_EQ(page.find("/dev/ttyUSB0"), std::string::npos) << page;
}

}  // namespace
}  // namespace drvhost
