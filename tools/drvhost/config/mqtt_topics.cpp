/*
 * Puts together the MQTT topic names under a given prefix, for a device by its data id, for a line
 * by its name and for the run as a whole. The functions join texts and check nothing, so the
 * prefix must have been validated before. LongestTopicBytes measures the results of the same
 * builders, which keeps its answer in step with the names they give.
 */
#include "tools/drvhost/config/mqtt_topics.h"

#include <algorithm>
#include <limits>

namespace drvhost {
namespace {

const char* Leaf(DeviceTopic topic) {
    switch (topic) {
        case DeviceTopic::Points:
            return "points";
        case DeviceTopic::Last:
            return "last";
        case DeviceTopic::Document:
            return "document";
        case DeviceTopic::Alarm:
            return "alarm";
        case DeviceTopic::State:
            return "state";
        case DeviceTopic::Health:
            return "health";
    }
    // Reached only by a value outside the enumerators listed above.
    return "";
}

}  // namespace

std::string TopicOf(const std::string& prefix, std::uint32_t dataId, DeviceTopic topic) {
    return prefix + "/" + std::to_string(dataId) + "/" + Leaf(topic);
}

std::string PresenceTopic(const std::string& prefix) {
    return prefix + "/presence";
}

std::string DroppedTopic(const std::string& prefix) {
    return prefix + "/outbox/dropped";
}

std::string RunHealthTopic(const std::string& prefix) {
    return prefix + "/health";
}

std::string LineHealthTopic(const std::string& prefix, const std::string& line) {
    return prefix + "/line/" + line + "/health";
}

std::size_t LongestTopicBytes(const std::string& prefix) {
    // The widest data id has the most digits.
    constexpr std::uint32_t kWidest = std::numeric_limits<std::uint32_t>::max();
    std::size_t longest = std::max(PresenceTopic(prefix).size(), DroppedTopic(prefix).size());
    // This list is written out by hand, so a new DeviceTopic has to be added here as well as in
    // Leaf. For the prefix drvhost the longest is drvhost/4294967295/document, 27 bytes.
    for (const DeviceTopic topic : {DeviceTopic::Points, DeviceTopic::Last, DeviceTopic::Document,
                                    DeviceTopic::Alarm, DeviceTopic::State, DeviceTopic::Health}) {
        longest = std::max(longest, TopicOf(prefix, kWidest, topic).size());
    }
    return longest;
}

}  // namespace drvhost
