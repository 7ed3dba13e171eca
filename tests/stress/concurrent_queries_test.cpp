// One thread completes polling cycles while others ask for the document
// (code 801), the value query and the write outcome (code 207) at random.
// Every cycle writes its number into registers of four different reads, so
// a document that mixes two cycles, or a cycle's values with another
// cycle's time, shows; also while a host reconfigures the device. Run under
// ThreadSanitizer by scripts/harden.
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>
#include <map>
#include <mutex>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <json/reader.h>
#include <json/writer.h>

#include "device/qk52v_dr.h"
#include "host/ttime.h"
#include "tests/stress/cycle_services.h"
#include "tests/stress/full_maps.h"
#include "tests/support/quiet_output.h"

namespace {

using Clock = std::chrono::steady_clock;

// Registers that carry the cycle number, and the document members they fill.
constexpr std::size_t kHwCodeRegister = 0;       // read 1: "系统硬件编码"
constexpr std::size_t kFeedAPowerRegister = 24;  // read 2: "A路进线-A相有功功率", two registers
constexpr std::size_t kFeedBReactiveRegister = 106;  // read 3: "B路进线-C相无功功率"
constexpr std::size_t kTemperatureRegister = 4245;   // read 4: "环境温度", tenths
constexpr std::size_t kSpdBRegister = 4100;          // read 6: feed B surge protector

// Puts the high word at the lower address: 70000 (0x00011170) becomes 1 at `address` and 4464 at
// `address + 1`. Both words must lie inside `words`, as indexing is unchecked.
void Set32(stress::Registers& words, std::size_t address, std::uint32_t value) {
    words[address] = static_cast<std::uint16_t>(value >> 16);
    words[address + 1] = static_cast<std::uint16_t>(value & 0xFFFF);
}

// Overwrites only the marker registers, so the rest keep their base values. Cycle 70001 gives 4465
// in the hardware code, 70001 in both 32-bit pairs, 1 (0.1 degrees) in the temperature and 1 in
// the surge protector. CheckWhole repeats this arithmetic, so the two must change together.
void Encode(stress::Registers& words, std::uint32_t cycle) {
    words[kHwCodeRegister] = static_cast<std::uint16_t>(cycle & 0xFFFF);
    Set32(words, kFeedAPowerRegister, cycle);
    Set32(words, kFeedBReactiveRegister, cycle);
    words[kTemperatureRegister] = static_cast<std::uint16_t>(cycle % 1000);
    words[kSpdBRegister] = static_cast<std::uint16_t>(cycle % 2);
}

// Builds the text from the ttime_t that ends the record. The numbers are not zero-padded, as in
// "2027-1-5 3:4:9", and StampLog compares this text with the document's time as a plain string, so
// the format must match exactly. The record must be at least as long as a ttime_t.
std::string TimeTextOf(const std::vector<unsigned char>& record) {
    ttime_t t{};
    // The struct's offset in the record need not be aligned for it, so the bytes are copied out
    // instead of being read through a cast pointer.
    std::memcpy(&t, record.data() + record.size() - sizeof t, sizeof t);
    return std::to_string(t.year) + "-" + std::to_string(t.month) + "-" + std::to_string(t.day) +
           " " + std::to_string(t.hour) + ":" + std::to_string(t.minute) + ":" +
           std::to_string(t.second);
}

// The time stamped on each recent cycle, as the cycle thread saw it sent.
class StampLog {
public:
    // Replaces whatever shared the slot: cycle 65537 evicts cycle 1. Memory therefore stays
    // bounded however long the run lasts.
    void Put(std::uint32_t cycle, std::string text) {
        std::lock_guard<std::mutex> lock(mutex_);
        Slot& slot = slots_[cycle % kSlots];
        slot.cycle = cycle;
        slot.text = std::move(text);
    }
    // False only when the cycle is still known and had another time.
    bool Agrees(std::uint32_t cycle, const std::string& text) {
        std::lock_guard<std::mutex> lock(mutex_);
        const Slot& slot = slots_[cycle % kSlots];
        // A slot holding another number counts as agreement. That covers a cycle already evicted
        // and one whose document is readable before CompleteCycles has stamped it. Cycles count
        // from 1, so the 0 in an untouched slot matches no real cycle.
        return slot.cycle != cycle || slot.text == text;
    }

private:
    static constexpr std::size_t kSlots = 1 << 16;
    struct Slot {
        std::uint32_t cycle = 0;
        std::string text;
    };
    std::mutex mutex_;
    std::vector<Slot> slots_ = std::vector<Slot>(kSlots);
};

// atof gives 0 for text that is no number, so an unset, malformed, zero or negative setting falls
// back to two seconds.
double RunSeconds() {
    const char* text = std::getenv("QK_STRESS_SECONDS");
    const double seconds = text != nullptr ? std::atof(text) : 0;
    return seconds > 0 ? seconds : 2.0;
}

// One thread fills each report without a lock; the test body reads it only after joining that
// thread.
struct ReaderReport {
    long documents = 0;
    long distinctCycles = 0;
    long queries = 0;
    long outcomes = 0;
    std::vector<std::string> faults;
};

// The parameter names the mode the device starts in; the tests that reconfigure it move on from
// there.
class ConcurrentQueries : public ::testing::TestWithParam<const char*> {
protected:
    // In mode 1 the map file is written before InitSetting is called. It lands in the scratch
    // folder, because folder_ is constructed before device_ and has already changed the working
    // directory.
    void Configure() {
        services_.Attach(device_);
        const std::string mode = GetParam();
        if (mode == "1") {
            stress::InstallModeOneMap();
            ASSERT_TRUE(device_.InitSetting(stress::ModeOneSettings()));
        } else {
            ASSERT_TRUE(device_.InitSetting(stress::ModeFiveSettings()));
        }
    }

    // Tests `stop` only between cycles, so a cycle once begun runs to its end and the tests can
    // expect as many records as cycles_ counts. A cycle without six replies ends the loop and
    // leaves cycles_ at the last good number.
    void CompleteCycles(const std::atomic<bool>& stop) {
        stress::Registers registers = stress::BaseRegisters();
        for (std::uint32_t cycle = 1; !stop.load(); ++cycle) {
            Encode(registers, cycle);
            if (stress::RunCycle(device_, services_, registers) != 6) {
                cycleFaults_.push_back("cycle " + std::to_string(cycle) +
                                       " did not take six reads");
                return;
            }
            // LastRecord has no lock of its own, so this thread alone reads it while cycles run
            // and shares the time through the locked StampLog.
            stamps_.Put(cycle, TimeTextOf(services_.LastRecord()));
            // Stored last, so a nonzero value tells the readers that the first cycle has fully
            // ended.
            cycles_.store(cycle);
        }
    }

    // One reader thread's run; its findings go to `report`.
    void Query(unsigned seed, const std::atomic<bool>& stop, ReaderReport& report) {
        // A fixed seed makes each reader's sequence of requests repeatable, though not how the
        // threads interleave.
        std::mt19937 random(seed);
        std::vector<char> text(1 << 16);
        long lastCycle = 0;
        auto fault = [&report](const std::string& what) {
            // Ten findings per reader are enough to diagnose a failure; a fault that repeats in a
            // tight loop would otherwise flood the output.
            if (report.faults.size() < 10) report.faults.push_back(what);
        };
        while (!stop.load()) {
            switch (random() % 3) {
                case 0: {
                    int length = 0;
                    const int result = device_.DeviceIoControl(
                        801, nullptr, 0, text.data(), static_cast<int>(text.size()), length);
                    if (result != 0) {
                        fault("801 failed");
                        break;
                    }
                    Json::Value document;
                    // The returned length bounds the text, so the parser never runs into what an
                    // earlier, longer document left in the reused buffer.
                    if (!Json::Reader().parse(text.data(), text.data() + length, document, false)) {
                        fault("801 text does not parse: " + std::string(text.data(), length));
                        break;
                    }
                    if (document.isNull()) break;  // no cycle yet
                    ++report.documents;
                    const long cycle = CheckWhole(document, fault);
                    // Seeing the same cycle again is fine, going back is not. Documents of cycles
                    // 5, 5 and 6 count as three documents and two distinct cycles.
                    if (cycle < lastCycle) fault("document of an older cycle came later");
                    if (cycle > lastCycle) ++report.distinctCycles;
                    lastCycle = cycle;
                    break;
                }
                case 1: {
                    // A completion marks the data ready before it stores the
                    // cycle's time: while the first one runs, the data is ready
                    // without a time, which is timed out.
                    const bool firstUnderway = cycles_.load() == 0;
                    // firstUnderway is sampled before the call on purpose. Sampled afterwards, the
                    // first cycle could end in between, and a timed-out answer that was legitimate
                    // when given would be reported as a fault.
                    try {
                        device_.Get_Value(1, "any");
                        fault("value query returned a value");
                    } catch (const std::out_of_range& error) {
                        // The exception text is the only thing that tells the refusals apart, so
                        // it is compared in full. An exception of another type is not caught here
                        // and would end the process.
                        const std::string message = error.what();
                        if (message != "不支持变量" && message != "数据未就绪" &&
                            !(message == "数据已超时" && firstUnderway)) {
                            fault("value query said " + message);
                        }
                        ++report.queries;
                    }
                    break;
                }
                default: {
                    std::int32_t outcome = 0;
                    int length = 0;
                    const int result =
                        device_.DeviceIoControl(207, nullptr, 0, &outcome, sizeof outcome, length);
                    // The reply must fill exactly four bytes and hold -1, whatever cycle or
                    // reconfiguration is under way.
                    if (result != 0 || length != sizeof outcome || outcome != -1) {
                        fault("207 gave " + std::to_string(result) + ", outcome " +
                              std::to_string(outcome));
                    }
                    ++report.outcomes;
                    break;
                }
            }
        }
    }

    // The cycle whose numbers the document holds; a fault when its members
    // disagree or its time is not the one that cycle was sent with.
    template <typename Fault>
    long CheckWhole(const Json::Value& document, Fault& fault) {
        // The feed A power is the reference because it carries the full 32-bit number, which a
        // double holds exactly; the other members are checked against it.
        const long cycle = static_cast<long>(document["A路进线-A相有功功率"].asDouble());
        const auto n = static_cast<std::uint32_t>(cycle);
        // The expected temperature is divided in float and then widened, because the comparison is
        // exact: for cycle 1, 0.1f widened to double differs from the double 0.1. The hardware
        // code wraps at 65536 and the alarm follows the cycle's lowest bit.
        const bool agree = document["系统硬件编码"].asDouble() == (n & 0xFFFF) &&
                           document["B路进线-C相无功功率"].asDouble() == n &&
                           document["环境温度"].asDouble() ==
                               static_cast<double>(static_cast<float>(n % 1000) / 10.0f) &&
                           document["AlertArray"]["B路进线防雷器告警"].asBool() == (n % 2 == 1);
        if (!agree) fault("document mixes cycles: " + Json::FastWriter().write(document));
        if (!stamps_.Agrees(n, document["更新时间"].asString())) {
            fault("document of cycle " + std::to_string(n) + " carries the time " +
                  document["更新时间"].asString());
        }
        // Returned even after a fault, so that Query can still check the order of the documents.
        return cycle;
    }

    ::stress::ScratchFolder folder_;
    qk52v_dr device_;
    stress::CycleServices services_;
    StampLog stamps_;
    std::atomic<std::uint32_t> cycles_{0};
    // Written by the cycle thread alone and read after it is joined, hence no lock.
    std::vector<std::string> cycleFaults_;
};

TEST_P(ConcurrentQueries, EveryDocumentIsOneWholeCycleWhileCyclesComplete) {
    Configure();
    test_support::QuietOutput quiet;
    constexpr unsigned kReaders = 3;
    std::atomic<bool> stop{false};
    // Sized before any thread starts, because each reader keeps a reference to its element and a
    // growing vector would move them.
    std::vector<ReaderReport> reports(kReaders);
    std::vector<std::thread> readers;
    for (unsigned i = 0; i < kReaders; ++i) {
        // `i` is captured by value, since the loop changes it while the thread starts; each reader
        // gets its own seed and report.
        readers.emplace_back([this, i, &stop, &reports] { Query(i + 1, stop, reports[i]); });
    }
    std::thread cycler([this, &stop] { CompleteCycles(stop); });
    std::this_thread::sleep_for(std::chrono::duration<double>(RunSeconds()));
    stop = true;
    cycler.join();
    // After the joins the reports, cycleFaults_ and the plain counters of services_ can be read
    // without a lock.
    for (auto& reader : readers) reader.join();

    for (const std::string& fault : cycleFaults_) ADD_FAILURE() << fault;
    long documents = 0;
    for (const ReaderReport& report : reports) {
        for (const std::string& fault : report.faults) ADD_FAILURE() << fault;
        EXPECT_GT(report.queries + report.outcomes, 0);
        documents += report.documents;
        std::cerr << "reader: " << report.documents << " documents of " << report.distinctCycles
                  << " distinct cycles, " << report.queries << " value queries, " << report.outcomes
                  << " outcome requests" << std::endl;
    }
    // Without this the test would pass when no document was ever checked.
    EXPECT_GT(documents, 0);
    // Each completed cycle must have sent exactly one record, neither skipped nor doubled.
    EXPECT_EQ(services_.Records(), cycles_.load());
    std::cerr << "mode " << GetParam() << ": " << cycles_.load() << " cycles, "
              << services_.ThresholdChecks() << " threshold checks, " << services_.AlarmChecks()
              << " alarm checks, " << services_.Controls() << " forwarded controls" << std::endl;
}

// A map of the first `signals` numeric members and `alarms` alarm names, some
// of them new, so that both maps grow, shrink and rebalance from step to step.
void InstallPartialMap(int signals, int alarms) {
    static const char* const kSignals[] = {"系统硬件编码", "A路进线-A相有功功率",
                                           "B路进线-C相无功功率", "环境温度", "环境湿度"};
    static const char* const kAlarms[] = {"系统总告警", "B路进线防雷器告警", "A路进线总开关分闸"};
    // An ofstream creates no folder, so ini/ must exist already; the caller runs InstallModeOneMap
    // in the step before. Truncating drops the entries of the larger map.
    std::ofstream map("ini/qk52v_dr.ini", std::ios::trunc);
    map << "[AI]\n";
    for (int i = 0; i < signals && i < static_cast<int>(std::size(kSignals)); ++i) {
        // The third signal, for example, becomes "B路进线-C相无功功率=052101002,s2".
        map << kSignals[i] << "=05210" << (1000 + i) << ",s" << i << "\n";
    }
    map << "[ALARM]\n";
    for (int i = 0; i < alarms; ++i) {
        // Names past the three known ones are made up from the index, so the fourth is "新告警3" with
        // 052301003.
        const std::string name = i < static_cast<int>(std::size(kAlarms))
                                     ? std::string(kAlarms[i])
                                     : "新告警" + std::to_string(i);
        map << name << "=05230" << (1000 + i) << "\n";
    }
}

// A host may call InitSetting on a running device at any moment: the mode
// moves through 1, 3 and 5 and the maps grow and shrink while one thread
// completes cycles and others query. Every document stays one whole cycle.
TEST_P(ConcurrentQueries, ReconfiguringWhileCyclesCompleteKeepsEveryDocumentWhole) {
    Configure();
    test_support::QuietOutput quiet;
    std::atomic<bool> stop{false};
    ReaderReport report;
    std::thread reader([this, &stop, &report] { Query(7, stop, report); });
    std::thread cycler([this, &stop] { CompleteCycles(stop); });
    long reconfigurations = 0;
    std::vector<std::string> configFaults;
    const auto end = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                        std::chrono::duration<double>(RunSeconds()));
    Json::Value modeThree;
    modeThree["appSetting"]["b_mode"] = "3";
    for (int step = 0; Clock::now() < end; ++step) {
        bool accepted = true;
        try {
            switch (step % 4) {
                case 0:
                    stress::InstallModeOneMap();
                    accepted = device_.InitSetting(stress::ModeOneSettings());
                    break;
                case 1:
                    // This case sees steps 1, 5, 9 and so on, which give 2, 1 and 5 signals with
                    // 2, 6 and 3 alarms. Since 4 shares no factor with 5 or 7, the sizes run
                    // through every combination over time.
                    InstallPartialMap(1 + step % 5, 1 + step % 7);
                    accepted = device_.InitSetting(stress::ModeOneSettings());
                    break;
                case 2:
                    accepted = device_.InitSetting(stress::ModeFiveSettings());
                    break;
                default:
                    accepted = device_.InitSetting(modeThree);
                    break;
            }
        } catch (const std::exception& error) {
            // Caught here because leaving the test body with both threads still joinable would
            // terminate the process. A throw leaves two entries while there is room: its own text
            // and the "not accepted" line below.
            accepted = false;
            if (configFaults.size() < 10) configFaults.push_back(error.what());
        }
        if (!accepted && configFaults.size() < 10) {
            configFaults.push_back("step " + std::to_string(step) + " not accepted");
        }
        ++reconfigurations;
    }
    stop = true;
    cycler.join();
    reader.join();

    for (const std::string& fault : cycleFaults_) ADD_FAILURE() << fault;
    for (const std::string& fault : configFaults) ADD_FAILURE() << fault;
    for (const std::string& fault : report.faults) ADD_FAILURE() << fault;
    // At least five steps, so every kind of configuration was applied and the first one came round
    // again.
    EXPECT_GT(reconfigurations, 4);
    EXPECT_GT(cycles_.load(), 0u);
    EXPECT_EQ(services_.Records(), cycles_.load());
    std::cerr << "mode " << GetParam() << " first: " << reconfigurations << " reconfigurations, "
              << cycles_.load() << " cycles, " << report.documents << " documents" << std::endl;
}

// Code 320 reads the mode without a lock while InitSetting sets it on another
// thread: each request follows one mode or the other, forwarded in mode 1
// and refused in the others, since its text is no JSON.
TEST_P(ConcurrentQueries, ModeVettedRequestsWhileTheModeChanges) {
    Configure();
    test_support::QuietOutput quiet;
    std::atomic<bool> stop{false};
    long forwarded = 0;
    long refused = 0;
    std::vector<int> others;
    // Only this thread writes the counters and `others`; the test body reads them after the join.
    std::thread asker([&] {
        static const std::string kNotJson = "{not json";
        while (!stop.load()) {
            int length = 0;
            const int result = device_.DeviceIoControl(
                320, kNotJson.data(), static_cast<int>(kNotJson.size()), nullptr, 0, length);
            // 0 counts as forwarded and -1 as refused. Any other result fits neither mode and is
            // kept as a failure.
            if (result == 0) {
                ++forwarded;
            } else if (result == -1) {
                ++refused;
            } else if (others.size() < 10) {
                others.push_back(result);
            }
        }
    });
    Json::Value modeThree;
    modeThree["appSetting"]["b_mode"] = "3";
    const auto end = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                        std::chrono::duration<double>(RunSeconds() / 4));
    long reconfigurations = 0;
    for (int step = 0; Clock::now() < end; ++step, ++reconfigurations) {
        switch (step % 3) {
            case 0:
                device_.InitSetting(stress::ModeOneSettings());
                break;
            case 1:
                device_.InitSetting(stress::ModeFiveSettings());
                break;
            default:
                device_.InitSetting(modeThree);
                break;
        }
    }
    stop = true;
    asker.join();
    // The streamed part is evaluated only when the expectation fails, so front() is not called on
    // an empty vector.
    EXPECT_TRUE(others.empty()) << "code 320 gave " << others.front();
    EXPECT_GT(forwarded + refused, 0);
    // At least four steps, so all three modes were set and the first was entered again from
    // another.
    EXPECT_GT(reconfigurations, 3);
    std::cerr << "mode " << GetParam() << " first, code 320: " << reconfigurations
              << " reconfigurations, " << forwarded << " requests forwarded in mode 1, " << refused
              << " refused in another" << std::endl;
}

// Runs every test of the fixture twice, starting once in mode 1 and once in mode 5.
INSTANTIATE_TEST_SUITE_P(Modes, ConcurrentQueries, ::testing::Values("1", "5"));

}  // namespace
