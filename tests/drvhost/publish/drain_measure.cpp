// Measures how fast drvhost's outbox and link hand messages to a local
// Mosquitto broker: a backlog of N messages (an outage of N cycles, one
// document each) is written to the outbox, then the link is started and
// timed until the broker has acknowledged every one. Also times the writing
// itself, one transaction per cycle as drvhost writes it, and both at once:
// messages written one by one while the link sends them.
// Usage: mqtt_drain_measure [MESSAGES [PAYLOAD_BYTES [IN_FLIGHT]]]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "tests/support/mqtt_broker.h"
#include "tools/drvhost/publish/mqtt_link.h"
#include "tools/drvhost/store/outbox.h"

namespace {

using Clock = std::chrono::steady_clock;

double SecondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
    const long messages = argc > 1 ? std::atol(argv[1]) : 10000;
    const long bytes = argc > 2 ? std::atol(argv[2]) : 2600;
    const int inFlight = argc > 3 ? std::atoi(argv[3]) : 20;
    e2e::TempDir dir;
    mqtt_test::Broker broker(dir);
    const std::string path = dir / "h.db";

    drvhost::Outbox outbox(path, {});
    const std::string payload(static_cast<std::size_t>(bytes), 'x');
    const auto writing = Clock::now();
    for (long i = 0; i < messages; ++i) {
        outbox.Stage({0, "site/7/document", payload, 1, false});
        if (!outbox.WriteNow(i)) {
            std::fprintf(stderr, "outbox: %s\n", outbox.LastError().c_str());
            return 1;
        }
    }
    const double written = SecondsSince(writing);

    drvhost::MqttSettings settings;
    drvhost::ApplyMqttUrl(broker.Url(), "broker", settings);
    settings.inFlight = inFlight;
    const auto sending = Clock::now();
    double drained = 0;
    double live = 0;
    {
        drvhost::MqttLink link(settings, "drain-measure", "site/presence", "site/outbox/dropped",
                               path, outbox.Commits(), [](const std::string& line) {
                                   std::fprintf(stderr, "link: %s\n", line.c_str());
                               });
        drvhost::OutboxQueue queue(path);
        while (queue.Count() > 0) std::this_thread::sleep_for(std::chrono::milliseconds(2));
        drained = SecondsSince(sending);

        const auto both = Clock::now();
        for (long i = 0; i < messages; ++i) {
            outbox.Stage({0, "site/7/document", payload, 1, false});
            if (!outbox.WriteNow(i)) return 1;
        }
        while (queue.Count() > 0) std::this_thread::sleep_for(std::chrono::milliseconds(2));
        live = SecondsSince(both);
    }
    std::printf("messages %ld of %ld bytes, %d in flight\n", messages, bytes, inFlight);
    std::printf("written to the outbox, one transaction each: %.0f messages/s\n",
                messages / written);
    std::printf("backlog drained to the broker and acknowledged: %.3f s, %.0f messages/s\n",
                drained, messages / drained);
    std::printf(
        "written one by one while the link sends, until all acknowledged: %.3f s, "
        "%.0f messages/s\n",
        live, messages / live);
    return 0;
}
