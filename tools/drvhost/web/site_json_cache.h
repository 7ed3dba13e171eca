#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "tools/drvhost/web/http_exchange.h"

namespace drvhost {

// Each device's entry of /api/site as JSON text, made once for each state
// of its health (its version), its line's port and name and its snapshot,
// and kept for the requests after it while they stay the same. A health or
// a snapshot made by hand (version or generation 0) is made for each ask.
class SiteJsonCache {
public:
    using Make = std::string (*)(const SiteState& state, const DeviceHealth& device);

    std::shared_ptr<const std::string> Of(const SiteState& state, const DeviceHealth& device,
                                          Make make);

private:
    struct Key {
        std::uint64_t version = 0;
        std::uint64_t generation = 0;  // of its snapshot; 0: none yet
        std::string port;
        std::string lineName;
        bool operator==(const Key& other) const {
            return version == other.version && generation == other.generation &&
                   port == other.port && lineName == other.lineName;
        }
    };
    struct Entry {
        Key key;
        std::shared_ptr<const std::string> text;
    };

    std::mutex mutex_;
    std::map<std::uint32_t, Entry> latest_;  // by data id
};

}  // namespace drvhost
