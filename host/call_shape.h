#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include <json/value.h>

#include "host/host_types.h"

// A device's outbound host calls shaped as JSON, {"event": NAME, "args":
// [...]}, with positional arguments: what the bench host's events file writes
// and what the recording services of the tests keep. Byte buffers appear as
// lower-case hex, single-precision values widened to double.
namespace host {

std::string ToHex(const void* data, std::size_t len);

Json::Value ShapeOpenPort();
Json::Value ShapeRead(int start, int count);
Json::Value ShapeWriteRegister(int address, int value);
Json::Value ShapeWriteRegisters(int start, int count, const unsigned short* values);
Json::Value ShapeSendSP(int type, const unsigned char* data, unsigned int len, bool flag);
Json::Value ShapeSaveDeviceHistory(const unsigned char* data, unsigned int len);
Json::Value ShapeReset();
Json::Value ShapeDoBatchCheckThreshold(const std::vector<rule_value>& rules);
Json::Value ShapeCheckThreshold(const std::string& id, const std::string& name, float value,
                                int last);
Json::Value ShapeCheckThresholdBool(int level, const std::string& a, const std::string& b,
                                    const std::string& c, const std::string& d, bool active,
                                    unsigned short seq);
Json::Value ShapeCheckAOReport(const std::string& id, float value);
Json::Value ShapeDeviceIoControl(int code, const void* in, int inLen, int outCap);
Json::Value ShapeInitSetting(const Json::Value& settings);

}  // namespace host
