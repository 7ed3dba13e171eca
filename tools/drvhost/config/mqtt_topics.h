#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace drvhost {

// What a device publishes on, under PREFIX/DATAID/.
enum class DeviceTopic { Document, Alarm, State };

// The topics drvhost publishes, every one of them under `prefix`:
// PREFIX/DATAID/document, /alarm and /state for each device,
// PREFIX/presence and PREFIX/outbox/dropped for the run.
std::string TopicOf(const std::string& prefix, std::uint32_t dataId, DeviceTopic topic);
std::string PresenceTopic(const std::string& prefix);
std::string DroppedTopic(const std::string& prefix);

// The length in bytes of the longest of those topics for any data id.
std::size_t LongestTopicBytes(const std::string& prefix);

}  // namespace drvhost
