#pragma once

#include <cstdint>
#include <string>

#include <json/value.h>

class VDeviceInterface;

namespace drvhost {

struct WriteRequest;

// The text of control code 801 as the device gives it; empty when it gives
// none.
std::string ReadDocumentText(VDeviceInterface& device);

// The document a code-801 text holds; null when it is empty or not JSON.
Json::Value DocumentOf(const std::string& text);

// The signal document through control code 801, or null when the device
// gives none or gives text that is not JSON.
Json::Value ReadDocument(VDeviceInterface& device);

// The device's own document, brought up to its latest completed cycle, by
// the address control code 803 gives (the plug-in and drvhost share one
// JSON library); null when the device gives none. Read it only on the
// device's polling thread, where no rebuild can run at the same time.
const Json::Value* DocumentAddress(VDeviceInterface& device);

// Asks the device to write: code 206 for one value, 210 for a block.
// Returns the device's result.
int IssueWrite(VDeviceInterface& device, const WriteRequest& write);

// The outcome of the last write (-1 none or pending, 1 acknowledged,
// 3 not confirmed), which the device reports for a code it does not handle.
std::int32_t WriteOutcome(VDeviceInterface& device);

}  // namespace drvhost
