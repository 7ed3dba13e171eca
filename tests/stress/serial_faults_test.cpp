// Faults on the serial line, end to end: qk52v-sim on a pseudo-terminal
// drops, corrupts and delays replies, stops answering, vanishes and comes
// back; a reply is replaced by an exception. drvhost (as a program, or its
// device chain in this process where the test must look inside the device)
// keeps running, reports every fault, sends and stores only records of whole
// cycles, and the first cycle started after a fault ends completes.
#include <signal.h>

#include <sqlite3.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <json/reader.h>
#include <boost/date_time/posix_time/posix_time.hpp>

#include "host/modbus_frame.h"
#include "host/sp_modbus.h"
#include "tests/stress/line_programs.h"
#include "tests/support/temp_dir.h"
#include "tools/drvhost/line/clock.h"
#include "tools/drvhost/line/rtu_line.h"
#include "tools/drvhost/plugin/host_sink.h"
#include "tools/drvhost/plugin/plugin_loader.h"
#include "tools/drvhost/poll/device_chain.h"
#include "tools/drvhost/poll/queued_transport.h"
#include "tools/drvhost/report/event_log.h"

namespace {

using std::chrono::milliseconds;

using TempFolder = test_support::TempDir;

std::vector<Json::Value> Events(const std::string& path) {
    std::vector<Json::Value> events;
    std::ifstream in(path);
    for (std::string line; std::getline(in, line);) {
        Json::Value event;
        if (Json::Reader().parse(line, event, false)) events.push_back(event);
    }
    return events;
}

// What happened between one start of the polling chain and the next.
struct Chain {
    int reads = 0;
    int sends = 0;
    int saves = 0;
    std::vector<std::string> errors;
};

std::vector<Chain> ChainsOf(const std::vector<Json::Value>& events) {
    std::vector<Chain> chains;
    for (const Json::Value& event : events) {
        const std::string name = event["event"].asString();
        const bool start = name == "read" && event["args"][0].asInt() == 0;
        if (start) chains.emplace_back();
        if (chains.empty()) continue;
        Chain& chain = chains.back();
        if (name == "read") ++chain.reads;
        if (name == "SendSP") ++chain.sends;
        if (name == "SaveDeviceHistory") ++chain.saves;
        if (name == "error") chain.errors.push_back(event["message"].asString());
    }
    return chains;
}

long HistoryRows(const std::string& path) {
    sqlite3* db = nullptr;
    long rows = -1;
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_stmt* statement = nullptr;
        if (sqlite3_prepare_v2(db, "SELECT COUNT(*) FROM history", -1, &statement, nullptr) ==
                SQLITE_OK &&
            sqlite3_step(statement) == SQLITE_ROW) {
            rows = sqlite3_column_int64(statement, 0);
        }
        sqlite3_finalize(statement);
    }
    sqlite3_close(db);
    return rows;
}

bool Mentions(const std::vector<Chain>& chains, const std::string& text) {
    for (const Chain& chain : chains) {
        for (const std::string& error : chain.errors) {
            if (error.find(text) != std::string::npos) return true;
        }
    }
    return false;
}

TEST(SerialFaults, RandomFaultsNeverLetARecordOfAnIncompleteCycleThrough) {
    const TempFolder scratch;
    const std::string& folder = scratch.Path();
    const std::string link = folder + "/line";
    stress::LineSimulator simulator(link, folder,
                                    {"--drop", "0.12", "--corrupt", "0.06", "--delay-ms", "5"});
    const std::string events = folder + "/events.jsonl";
    const std::string history = folder + "/history.db";
    constexpr int kCycles = 60;
    stress::ChildProgram host(
        {QK_DRVHOST_PATH, "--plugin", QK_PLUGIN_PATH, "--port", link, "--workdir", folder,
         "--cycles", std::to_string(kCycles), "--interval", "0.01", "--timeout", "100",
         // No retry: every fault on the line reaches the device; and the
         // device never goes offline, so each of its cycles is tried.
         "--retries", "0", "--offline-after", "1000000", "--events", events, "--history", history},
        folder + "/host.out", folder + "/host.err");
    ASSERT_EQ(host.Wait(std::chrono::seconds(60)), 0) << stress::ReadText(folder + "/host.err");

    const std::vector<Chain> chains = ChainsOf(Events(events));
    ASSERT_EQ(chains.size(), static_cast<std::size_t>(kCycles));
    int completed = 0;
    int failed = 0;
    for (const Chain& chain : chains) {
        if (chain.errors.empty()) {
            EXPECT_EQ(chain.reads, 6);
            EXPECT_EQ(chain.sends, 1);
            EXPECT_EQ(chain.saves, 1);
            ++completed;
        } else {
            EXPECT_EQ(chain.errors.size(), 1u);
            EXPECT_EQ(chain.sends, 0) << "record of an incomplete cycle sent";
            EXPECT_EQ(chain.saves, 0) << "record of an incomplete cycle stored";
            ++failed;
        }
    }
    EXPECT_TRUE(Mentions(chains, ": timeout"));
    EXPECT_TRUE(Mentions(chains, ": CRC error"));
    EXPECT_GT(completed, 0);
    EXPECT_EQ(HistoryRows(history), completed);
    // The device hears of every fault through its error hook.
    const std::string out = stress::ReadText(folder + "/host.out");
    std::size_t hooks = 0;
    for (std::size_t at = out.find("SPModbus get error"); at != std::string::npos;
         at = out.find("SPModbus get error", at + 1)) {
        ++hooks;
    }
    EXPECT_EQ(hooks, static_cast<std::size_t>(failed));
    std::cerr << completed << " cycles completed, " << failed << " faults survived" << std::endl;
}

// Hands every reply to the real line through, except that the reply to
// request number `replaceAt` (counted from 0) becomes an exception reply.
class ExceptionInjectingLine : public drvhost::ModbusLine {
public:
    explicit ExceptionInjectingLine(drvhost::ModbusLine& line) : line_(line) {}
    int replaceAt = -1;

    bool Exchange(const drvhost::ModbusRequest& request, std::vector<unsigned char>& reply,
                  std::string& error) override {
        const bool answered = line_.Exchange(request, reply, error);
        if (answered && requests_++ == replaceAt) {
            reply = {1, static_cast<unsigned char>(request.Function() | 0x80), 4};
            const std::uint16_t crc = host::ModbusCrc(reply.data(), reply.size());
            reply.push_back(static_cast<unsigned char>(crc & 0xFF));
            reply.push_back(static_cast<unsigned char>(crc >> 8));
        }
        return answered;
    }

private:
    drvhost::ModbusLine& line_;
    int requests_ = 0;
};

// drvhost's device chain and host sink in this process, polling the plug-in
// over a pseudo-terminal, so that a test can read the value query and move
// the host's time of the last cycle.
class HostInProcess : public ::testing::Test {
protected:
    HostInProcess()
        : folder_(scratch_.Path()),
          link_(folder_ + "/line"),
          eventsPath_(folder_ + "/events.jsonl"),
          log_(eventsPath_),
          transport_(log_),
          sink_(log_, clock_, nullptr, [](const std::string&) {}),
          plugin_(QK_PLUGIN_PATH) {
        created_ = plugin_.CreateDevice();
        device_ = dynamic_cast<SPModbus*>(created_.get());
        device_->AttachTransport(&transport_);
        device_->AttachHost(&sink_);
        transport_.SetPortOpen(true);
    }

    void StartSimulator(const std::vector<std::string>& options = {}) {
        simulator_ = std::make_unique<stress::LineSimulator>(link_, folder_, options);
    }

    void OpenLine() {
        line_ = std::make_unique<drvhost::RtuLine>(drvhost::LineSettings{link_, 9600, 'N', 200});
        injector_ = std::make_unique<ExceptionInjectingLine>(*line_);
        loop_ = std::make_unique<drvhost::DeviceChain>(*device_, transport_, *injector_, clock_,
                                                       log_, stop_);
    }

    // One interval of the host program: RefreshStatus and the chain it starts.
    drvhost::ChainResult Interval() {
        device_->RefreshStatus();
        return loop_->RunChain();
    }

    std::string ValueQuery() const {
        try {
            device_->Get_Value(1, "any");
        } catch (const std::out_of_range& error) {
            return error.what();
        }
        return "a value";
    }

    // Moves the host's time of the last cycle to `seconds` before now.
    void LastCycleAgo(int seconds) {
        device_->SetDataTime(boost::posix_time::second_clock::local_time() -
                             boost::posix_time::seconds(seconds));
    }

    std::size_t RecordsSent() const {
        std::size_t sent = 0;
        for (const Json::Value& event : Events(eventsPath_)) sent += event["event"] == "SendSP";
        return sent;
    }

    TempFolder scratch_;
    std::string folder_;
    std::string link_;
    std::string eventsPath_;
    drvhost::EventLog log_;
    drvhost::SystemClock clock_;
    drvhost::QueuedTransport transport_;
    drvhost::HostSink sink_;
    drvhost::LoadedPlugin plugin_;
    drvhost::DevicePtr created_;
    SPModbus* device_ = nullptr;
    std::unique_ptr<stress::LineSimulator> simulator_;
    std::unique_ptr<drvhost::RtuLine> line_;
    std::unique_ptr<ExceptionInjectingLine> injector_;
    std::atomic<bool> stop_{false};
    std::unique_ptr<drvhost::DeviceChain> loop_;
};

TEST_F(HostInProcess, ExceptionReplyEndsTheCycleAndTheNextOneCompletes) {
    StartSimulator();
    OpenLine();
    ASSERT_TRUE(Interval().completed);
    injector_->replaceAt = 6 + 3;  // the fourth read of the second cycle
    const drvhost::ChainResult faulty = Interval();
    EXPECT_FALSE(faulty.completed);
    EXPECT_EQ(faulty.error, "read 4245 count 6: exception reply 4 (slave device failure)");
    EXPECT_EQ(RecordsSent(), 1u);
    EXPECT_TRUE(Interval().completed);
    EXPECT_EQ(RecordsSent(), 2u);
}

TEST_F(HostInProcess, SilentLineLetsTheDataGoStaleUntilACycleCompletesAgain) {
    StartSimulator();
    OpenLine();
    EXPECT_EQ(ValueQuery(), "数据未就绪");
    ASSERT_TRUE(Interval().completed);
    EXPECT_EQ(ValueQuery(), "不支持变量");

    simulator_->Program().Signal(SIGSTOP);
    const drvhost::ChainResult silent = Interval();
    EXPECT_EQ(silent.error, "read 0 count 4: timeout");
    EXPECT_EQ(RecordsSent(), 1u);
    EXPECT_EQ(ValueQuery(), "不支持变量");
    LastCycleAgo(59);
    EXPECT_EQ(ValueQuery(), "不支持变量");
    LastCycleAgo(61);
    EXPECT_EQ(ValueQuery(), "数据已超时");
    EXPECT_FALSE(Interval().completed);
    EXPECT_EQ(ValueQuery(), "数据已超时");

    simulator_->Program().Signal(SIGCONT);
    // The answers to the requests it missed come now and are flushed away.
    std::this_thread::sleep_for(milliseconds(500));
    EXPECT_TRUE(Interval().completed);
    EXPECT_EQ(ValueQuery(), "不支持变量");
    EXPECT_EQ(RecordsSent(), 2u);
}

// A pseudo-terminal that goes away leaves drvhost with a dead descriptor
// ("send failed: Input/output error"); it opens the port again before the
// next request, so polling resumes once the line is back.
TEST_F(HostInProcess, LineThatVanishesAndComesBackIsPolledAgain) {
    StartSimulator();
    OpenLine();
    ASSERT_TRUE(Interval().completed);
    simulator_->Program().Signal(SIGKILL);
    simulator_->Program().Wait(std::chrono::seconds(5));
    const drvhost::ChainResult gone = Interval();
    EXPECT_FALSE(gone.completed);
    EXPECT_EQ(RecordsSent(), 1u);

    StartSimulator();
    const drvhost::ChainResult back = Interval();
    EXPECT_TRUE(back.completed) << back.error;
    EXPECT_EQ(RecordsSent(), 2u);
}

}  // namespace
