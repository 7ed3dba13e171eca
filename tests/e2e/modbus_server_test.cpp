// drvhost's Modbus TCP server read by two clients this project did not
// write, mbpoll and pymodbus, while drvhost polls the simulator: every
// register of the six blocks is what the simulator held, and an unread
// register, an offline device, an unknown unit and another function each
// get their exception; a write is taken from a client on the writers only.
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <map>
#include <string>

#include <gtest/gtest.h>
#include <json/reader.h>

#include "tests/support/e2e_support.h"

namespace e2e {
namespace {

const char* const kMbpoll = "/usr/bin/mbpoll";
const char* const kPython = "/usr/bin/python3";

struct Block {
    int start;
    int count;
};
constexpr Block kBlocks[] = {{0, 4}, {4, 44}, {74, 44}, {4245, 6}, {4093, 1}, {4095, 6}};

// A value of its own for every register of the blocks.
int Held(int address) {
    return (address * 251 + 17) & 0xFFFF;
}

// pymodbus reads every block of unit 1, then asks what has no answer; prints
// one JSON object: "blocks" the words read, "exceptions" each case's code.
const char* const kClient = R"(import json, sys
from pymodbus.client import ModbusTcpClient
from pymodbus.pdu import ModbusRequest

client = ModbusTcpClient("127.0.0.1", port=int(sys.argv[1]), timeout=2)
client.connect()
blocks = []
for start, count in json.loads(sys.argv[2]):
    reply = client.read_holding_registers(start, count, slave=1)
    blocks.append(None if reply.isError() else list(reply.registers))
def code(reply):
    return getattr(reply, "exception_code", None)
exceptions = {
    "unread": code(client.read_holding_registers(48, 1, slave=1)),
    "across": code(client.read_holding_registers(4093, 2, slave=1)),
    "offline": code(client.read_holding_registers(0, 4, slave=2)),
    "unknown": code(client.read_holding_registers(0, 4, slave=9)),
    "input": code(client.read_input_registers(0, 4, slave=1)),
    "write": code(client.write_register(4097, 1, slave=1)),
}
client.close()
print(json.dumps({"blocks": blocks, "exceptions": exceptions}))
)";

// The value mbpoll printed for one register.
long Shown(const std::string& output, int address) {
    const std::string label = "[" + std::to_string(address) + "]:";
    const auto at = output.find(label);
    if (at == std::string::npos) return -1;
    return std::strtol(output.c_str() + at + label.size(), nullptr, 10);
}

TEST(ModbusServer, IndependentClientsReadTheLastCycleAndGetEachException) {
    if (access(kMbpoll, X_OK) != 0 || access(kPython, X_OK) != 0) {
        GTEST_SKIP() << "mbpoll or python3 is not installed (scripts/install-deps)";
    }
    TempDir dir;
    Json::Value registers(Json::objectValue);
    for (const Block& block : kBlocks) {
        for (int k = block.start; k < block.start + block.count; ++k) {
            registers[std::to_string(k)] = Held(k);
        }
    }
    WriteText(dir / "registers.json", registers.toStyledString());
    // Slave 2 answers nothing: its device goes offline after one cycle.
    Simulator simulator(dir, {"--static", "--registers", dir / "registers.json", "--slaves", "1,2",
                              "--silent", "2"});
    WriteText(dir / "site.yaml", "modbusServer:\n  port: 0\nlines:\n" +
                                     SiteLineText(simulator.Port(), {{1, 1}, {2, 2}},
                                                  "    offlineAfter: 1\n    retries: 0\n"));
    ChildProcess host({QK_DRVHOST_PATH, "--site", dir / "site.yaml", "--events", dir / "ev.jsonl"},
                      dir / "host.out", dir / "host.err");
    std::string port;
    bool ready = false;
    WaitUntil(
        [&] {
            const std::string err = ReadText(dir / "host.err");
            const std::string said = "modbus server: serving on 127.0.0.1:";
            const auto at = err.find(said);
            if (at == std::string::npos) return false;
            port = err.substr(at + said.size(), err.find('\n', at) - at - said.size());
            bool document = false;
            bool offline = false;
            for (const Json::Value& event : ReadJsonLines(dir / "ev.jsonl", true)) {
                document = document || (event["event"] == "document" && event["dataId"] == 1);
                offline = offline || (event["event"] == "offline" && event["dataId"] == 2);
            }
            ready = document && offline;
            return ready;
        },
        std::chrono::seconds(20));
    ASSERT_TRUE(ready) << ReadText(dir / "host.err");

    Json::Value plan(Json::arrayValue);
    for (const Block& block : kBlocks) {
        Json::Value pair(Json::arrayValue);
        pair.append(block.start);
        pair.append(block.count);
        plan.append(pair);
    }
    WriteText(dir / "client.py", kClient);
    ChildProcess python({kPython, dir / "client.py", port, plan.toStyledString()}, dir / "py.out",
                        dir / "py.err");
    ASSERT_EQ(python.Wait(std::chrono::seconds(20)), 0) << ReadText(dir / "py.err");
    Json::Value answers;
    ASSERT_TRUE(Json::Reader().parse(ReadText(dir / "py.out"), answers))
        << ReadText(dir / "py.out");
    for (std::size_t b = 0; b < std::size(kBlocks); ++b) {
        const Json::Value& words = answers["blocks"][static_cast<Json::ArrayIndex>(b)];
        ASSERT_EQ(words.size(), static_cast<Json::ArrayIndex>(kBlocks[b].count)) << b;
        for (int k = 0; k < kBlocks[b].count; ++k) {
            EXPECT_EQ(words[k].asInt(), Held(kBlocks[b].start + k)) << kBlocks[b].start + k;
        }
    }
    const Json::Value& exceptions = answers["exceptions"];
    EXPECT_EQ(exceptions["unread"], 2);
    EXPECT_EQ(exceptions["across"], 2);
    EXPECT_EQ(exceptions["offline"], 0x0B);
    EXPECT_EQ(exceptions["unknown"], 0x0A);
    EXPECT_EQ(exceptions["input"], 1);
    EXPECT_EQ(exceptions["write"], 1);

    // mbpoll reads the blocks as well, and gets no answer where none is.
    for (const Block& block : kBlocks) {
        ChildProcess mbpoll(
            {kMbpoll, "-m", "tcp", "-p", port, "-a", "1", "-t", "4", "-0", "-1", "-o", "2", "-r",
             std::to_string(block.start), "-c", std::to_string(block.count), "127.0.0.1"},
            dir / "mbpoll.out", dir / "mbpoll.err");
        ASSERT_EQ(mbpoll.Wait(std::chrono::seconds(10)), 0) << ReadText(dir / "mbpoll.err");
        const std::string shown = ReadText(dir / "mbpoll.out");
        for (int k = block.start; k < block.start + block.count; ++k) {
            EXPECT_EQ(Shown(shown, k), Held(k)) << k;
        }
    }
    ChildProcess unread({kMbpoll, "-m", "tcp", "-p", port, "-a", "1", "-t", "4", "-0", "-1", "-o",
                         "2", "-r", "48", "-c", "1", "127.0.0.1"},
                        dir / "unread.out", dir / "unread.err");
    unread.Wait(std::chrono::seconds(10));
    EXPECT_NE(
        (ReadText(dir / "unread.out") + ReadText(dir / "unread.err")).find("Illegal data address"),
        std::string::npos)
        << ReadText(dir / "unread.out");

    // Nothing the clients asked reached the line: the simulator saw the
    // cycles' reads only, and no write.
    for (const Json::Value& request : simulator.Log()) {
        EXPECT_NE(request["start"], 48);
        EXPECT_EQ(request["function"], 3) << request.toStyledString();
    }
    // Stopped, the run fails for the silent device alone: it completed no cycle.
    host.Signal(SIGTERM);
    EXPECT_EQ(host.Wait(std::chrono::seconds(20)), 1) << ReadText(dir / "host.err");
    EXPECT_NE(ReadText(dir / "host.err").find("slave 2 (data id 2): no polling cycle completed"),
              std::string::npos);
}

// pymodbus writes the breaker's register from two loopback addresses, one
// on the server's writers and one not; prints each one's outcome.
const char* const kWriters = R"(import json, sys
from pymodbus.client import ModbusTcpClient

def write(source):
    client = ModbusTcpClient("127.0.0.1", port=int(sys.argv[1]), timeout=5,
                             source_address=(source, 0))
    client.connect()
    reply = client.write_register(4097, 3, slave=1)
    client.close()
    return getattr(reply, "exception_code", None) if reply.isError() else "written"

print(json.dumps({"stranger": write("127.0.0.1"), "writer": write("127.0.0.2")}))
)";

TEST(ModbusServer, OnlyAWriterWritesAndItsReplyComesAfterTheDevicesAcknowledgement) {
    if (access(kPython, X_OK) != 0) GTEST_SKIP() << "python3 is not installed";
    TempDir dir;
    // Without the site's allow-list the server's writes are refused at
    // start, before the history is made.
    const HostRun refused = RunSite(dir,
                                    "modbusServer:\n  port: 0\n  writes: true\n"
                                    "  writers: [127.0.0.2]\nlines:\n" +
                                        SiteLineText("simulate", {{1, 1}}),
                                    {"--cycles", "1", "--history", dir / "refused.db"});
    EXPECT_EQ(refused.status, 2);
    EXPECT_NE(refused.err.find("drvhost: modbusServer.writes: true needs the site's writes: map"),
              std::string::npos)
        << refused.err;
    EXPECT_NE(access((dir / "refused.db").c_str(), F_OK), 0);

    Simulator simulator(dir);
    WriteText(dir / "site.yaml",
              "modbusServer:\n  port: 0\n  writes: true\n  writers: [127.0.0.2]\n"
              "writes:\n  allow:\n    - {device: 1, register: 4097, min: 0, max: 3}\nlines:\n" +
                  SiteLineText(simulator.Port(), {{1, 1}}));
    ChildProcess host({QK_DRVHOST_PATH, "--site", dir / "site.yaml", "--history", dir / "h.db",
                       "--events", dir / "ev.jsonl"},
                      dir / "host.out", dir / "host.err");
    std::string port;
    ASSERT_TRUE(WaitUntil(
        [&] {
            const std::string err = ReadText(dir / "host.err");
            const std::string said = "modbus server: serving on 127.0.0.1:";
            const auto at = err.find(said);
            if (at == std::string::npos) return false;
            port = err.substr(at + said.size(), err.find('\n', at) - at - said.size());
            for (const Json::Value& event : ReadJsonLines(dir / "ev.jsonl", true)) {
                if (event["event"] == "document") return true;
            }
            return false;
        },
        std::chrono::seconds(20)))
        << ReadText(dir / "host.err");
    WriteText(dir / "writers.py", kWriters);
    ChildProcess python({kPython, dir / "writers.py", port}, dir / "py.out", dir / "py.err");
    ASSERT_EQ(python.Wait(std::chrono::seconds(20)), 0) << ReadText(dir / "py.err");
    Json::Value outcomes;
    ASSERT_TRUE(Json::Reader().parse(ReadText(dir / "py.out"), outcomes))
        << ReadText(dir / "py.out");
    EXPECT_EQ(outcomes["stranger"], 1);
    EXPECT_EQ(outcomes["writer"], "written");
    // The line carried the writer's write alone.
    int writes = 0;
    for (const Json::Value& request : simulator.Log()) writes += request["function"] != 3;
    EXPECT_EQ(writes, 1);
    host.Signal(SIGTERM);
    EXPECT_EQ(host.Wait(std::chrono::seconds(20)), 0) << ReadText(dir / "host.err");
}

}  // namespace
}  // namespace e2e
