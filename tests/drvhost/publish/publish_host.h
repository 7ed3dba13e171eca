#pragma once

#include <string>
#include <vector>

#include <json/value.h>

#include "tests/support/e2e_support.h"

namespace mqtt_test {

// drvhost's command for the built-in simulator as device 7, polled every
// 0.05 s with a history, the case's settings file and one --mqtt for each
// of `urls`, then `more`.
inline std::vector<std::string> HostArgs(const e2e::TempDir& dir,
                                         const std::vector<std::string>& urls,
                                         const std::vector<std::string>& more) {
    std::vector<std::string> options{"--simulate", "--data-id",  "7",
                                     "--history",  dir / "h.db", "--interval",
                                     "0.05",       "--settings", dir / "settings.json"};
    for (const std::string& url : urls) {
        options.push_back("--mqtt");
        options.push_back(url);
    }
    options.insert(options.end(), more.begin(), more.end());
    return e2e::HostCommand(dir, options);
}

// The documents of completed polling cycles (not of a restored record), in
// order, from the events file.
inline std::vector<Json::Value> CycleDocuments(const std::vector<Json::Value>& events) {
    std::vector<Json::Value> documents;
    for (const Json::Value& event : events) {
        if (event["event"] == "document" && event["cycle"].asUInt64() > 0) {
            documents.push_back(event["doc"]);
        }
    }
    return documents;
}

}  // namespace mqtt_test
