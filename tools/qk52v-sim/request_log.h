#pragma once

#include <fstream>
#include <string>

#include <json/value.h>

namespace qk52v_sim {

// One JSON object per line for every request the simulator served or
// refused, appended to the file; written at once so that a reader sees it
// while the simulator runs.
class RequestLog {
public:
    RequestLog() = default;
    explicit RequestLog(const std::string& path);  // throws tools::UsageError

    void Write(const Json::Value& entry);

private:
    std::ofstream out_;
};

// Describes a request frame: slave, function, start, count and written values.
Json::Value DescribeRequest(const unsigned char* frame, int length, int headerLength);

}  // namespace qk52v_sim
