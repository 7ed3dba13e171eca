#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace drvhost {

// What a device publishes on, under PREFIX/DATAID/.
enum class DeviceTopic { Points, Last, Document, Alarm, State, Health };

// The topics drvhost publishes, every one of them under `prefix`:
// PREFIX/DATAID/points, /last, /document, /alarm, /state and /health for
// each device,
// PREFIX/presence, PREFIX/outbox/dropped and PREFIX/health for the run.
std::string TopicOf(const std::string& prefix, std::uint32_t dataId, DeviceTopic topic);
std::string PresenceTopic(const std::string& prefix);
std::string DroppedTopic(const std::string& prefix);
// The health of the run, PREFIX/health, and of a line, PREFIX/line/NAME/health.
std::string RunHealthTopic(const std::string& prefix);
std::string LineHealthTopic(const std::string& prefix, const std::string& line);

// The length in bytes of the longest of the device and run topics for any
// data id; a line's topic is as long as its name makes it.
std::size_t LongestTopicBytes(const std::string& prefix);

}  // namespace drvhost
