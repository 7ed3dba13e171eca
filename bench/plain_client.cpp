// A plain libmodbus client that does what a polling cycle of the device does
// on the line, the same six reads, with nothing else around them: the
// reference drvhost is measured against.
//   qk52v_plain_client PORT CYCLES [INTERVAL_MS [SLAVE]]
// Starts a cycle every INTERVAL_MS (default 0: back to back), or as soon as
// the last one ends when that is later, as drvhost paces its cycles. Prints
// each cycle's time in milliseconds, one "cycle_ms T" line per cycle.
#include <modbus/modbus.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <thread>

namespace {

struct Read {
    int start;
    int count;
};

// Register runs of the six reads, in the device's order.
constexpr Read kReads[] = {{0, 4}, {4, 44}, {74, 44}, {4245, 6}, {4093, 1}, {4095, 6}};

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3 || argc > 6) {
        std::fprintf(stderr,
                     "usage: qk52v_plain_client PORT CYCLES [INTERVAL_MS [SLAVE [SILENCE_MS]]]\n");
        return 2;
    }
    const long cycles = std::atol(argv[2]);
    const auto interval = std::chrono::duration_cast<std::chrono::steady_clock::duration>(
        std::chrono::duration<double, std::milli>(argc >= 4 ? std::atof(argv[3]) : 0.0));
    const int slave = argc >= 5 ? std::atoi(argv[4]) : 1;
    // libmodbus sends at once; a master on a shared line keeps the silence
    // between frames first, as drvhost does.
    const auto silence = std::chrono::duration_cast<std::chrono::steady_clock::duration>(
        std::chrono::duration<double, std::milli>(argc == 6 ? std::atof(argv[5]) : 0.0));
    modbus_t* ctx = modbus_new_rtu(argv[1], 9600, 'N', 8, 1);
    if (ctx == nullptr || modbus_connect(ctx) != 0) {
        std::fprintf(stderr, "qk52v_plain_client: cannot open %s: %s\n", argv[1],
                     modbus_strerror(errno));
        if (ctx != nullptr) modbus_free(ctx);
        return 2;
    }
    modbus_set_slave(ctx, slave);
    modbus_set_response_timeout(ctx, 1, 0);
    std::uint16_t words[MODBUS_MAX_READ_REGISTERS];
    int status = 0;
    auto next = std::chrono::steady_clock::now();
    auto lastReply = next - silence;
    for (long cycle = 0; cycle < cycles && status == 0; ++cycle) {
        std::this_thread::sleep_until(next);
        const auto started = std::chrono::steady_clock::now();
        next = std::max(started, next + interval);
        for (const Read& read : kReads) {
            std::this_thread::sleep_until(lastReply + silence);
            const int got = modbus_read_registers(ctx, read.start, read.count, words);
            lastReply = std::chrono::steady_clock::now();
            if (got != read.count) {
                std::fprintf(stderr, "qk52v_plain_client: read of %d at %d failed: %s\n",
                             read.count, read.start, modbus_strerror(errno));
                status = 1;
                break;
            }
        }
        if (status != 0) break;
        const double ms =
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started)
                .count();
        std::printf("cycle_ms %.4f\n", ms);
    }
    modbus_close(ctx);
    modbus_free(ctx);
    return status;
}
