// Records what a broker delivers under a topic filter, for the bench's count
// of payload bytes and its check of the points against the history.
//
// usage: drvhost_topic_recorder HOST PORT FILTER OUTPUT
// Subscribes to FILTER at QoS 1 and writes one line a message to OUTPUT:
//   RECEIVED-MS TOPIC LENGTH<tab>PAYLOAD
// (the payload's line ends, if any, replaced by spaces; LENGTH is the payload
// as received). Says "ready" on standard output once subscribed; runs until
// SIGINT or SIGTERM.
#include <mosquitto.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <string>

namespace {

volatile sig_atomic_t stopping = 0;

void Stop(int) {
    stopping = 1;
}

struct Recorder {
    std::ofstream out;
    std::string filter;
    bool subscribed = false;
};

void OnConnect(mosquitto* client, void* context, int code) {
    auto* recorder = static_cast<Recorder*>(context);
    if (code != 0) {
        std::fprintf(stderr, "drvhost_topic_recorder: the broker refused: %s\n",
                     mosquitto_connack_string(code));
        stopping = 1;
        return;
    }
    mosquitto_subscribe(client, nullptr, recorder->filter.c_str(), 1);
}

void OnSubscribe(mosquitto*, void* context, int, int, const int*) {
    auto* recorder = static_cast<Recorder*>(context);
    if (!recorder->subscribed) std::cout << "ready" << std::endl;
    recorder->subscribed = true;
}

void OnMessage(mosquitto*, void* context, const mosquitto_message* message) {
    auto* recorder = static_cast<Recorder*>(context);
    const auto now = std::chrono::duration_cast<std::chrono::milliseconds>(
                         std::chrono::system_clock::now().time_since_epoch())
                         .count();
    std::string payload(static_cast<const char*>(message->payload),
                        static_cast<std::size_t>(message->payloadlen));
    std::replace_if(
        payload.begin(), payload.end(), [](char c) { return c == '\n' || c == '\r'; }, ' ');
    recorder->out << now << ' ' << message->topic << ' ' << message->payloadlen << '\t' << payload
                  << '\n';
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 5) {
        std::fprintf(stderr, "usage: drvhost_topic_recorder HOST PORT FILTER OUTPUT\n");
        return 2;
    }
    char* end = nullptr;
    const long port = std::strtol(argv[2], &end, 10);
    if (end == argv[2] || *end != '\0' || port < 1 || port > 65535) {
        std::fprintf(stderr, "drvhost_topic_recorder: %s is not a port\n", argv[2]);
        return 2;
    }
    Recorder recorder;
    recorder.filter = argv[3];
    recorder.out.open(argv[4], std::ios::trunc);
    if (!recorder.out) {
        std::fprintf(stderr, "drvhost_topic_recorder: cannot write %s\n", argv[4]);
        return 2;
    }
    struct sigaction action {};
    action.sa_handler = Stop;
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);

    mosquitto_lib_init();
    mosquitto* client = mosquitto_new(nullptr, true, &recorder);
    if (client == nullptr) {
        std::fprintf(stderr, "drvhost_topic_recorder: no client\n");
        return 1;
    }
    mosquitto_connect_callback_set(client, OnConnect);
    mosquitto_subscribe_callback_set(client, OnSubscribe);
    mosquitto_message_callback_set(client, OnMessage);
    if (mosquitto_connect(client, argv[1], static_cast<int>(port), 30) != MOSQ_ERR_SUCCESS) {
        std::fprintf(stderr, "drvhost_topic_recorder: cannot reach %s:%s\n", argv[1], argv[2]);
        return 1;
    }
    while (!stopping) {
        const int code = mosquitto_loop(client, 100, 1);
        if (code != MOSQ_ERR_SUCCESS && !stopping) mosquitto_reconnect(client);
    }
    recorder.out.flush();
    mosquitto_disconnect(client);
    mosquitto_destroy(client);
    mosquitto_lib_cleanup();
    return recorder.out ? 0 : 1;
}
