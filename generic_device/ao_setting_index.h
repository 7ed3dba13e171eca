#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "generic_device/ao_report_check.h"
#include "generic_device/short_text.h"

namespace generic_device {

// The host's report settings in one sorted array, taken at the start of a
// cycle's evaluation, for lookups that compare identifiers a word at a time
// instead of through the map's comparison (a memcmp call per tree level).
// A cycle looks its signals up in the same order every time, so the place
// where the n-th lookup of the last cycle found its setting is tried first;
// a guess is only used when its identifier matches.
// The array points into the map's entries: valid while no entry is erased,
// which the host does only when it reconfigures the device, never from
// within the checks a cycle calls. Entries added meanwhile (template copies)
// are not in it; a lookup that misses falls back to the map itself.
class AoSettingIndex {
public:
    // Replaces the index with the present entries of `settings` and starts a
    // cycle's lookups; storage is kept from cycle to cycle.
    void Take(AoSettingMap& settings);

    // The setting of `id`, or null when the index has none.
    SMDVDevice::BAOSetting* Find(std::string_view id) {
        const std::size_t lookup = lookups_++;
        if (lookup < guesses_.size()) {
            const std::size_t guess = guesses_[lookup];
            if (guess < entries_.size() && SameText(entries_[guess]->first, id)) {
                return &entries_[guess]->second;
            }
        }
        return Search(id, lookup);
    }

private:
    SMDVDevice::BAOSetting* Search(std::string_view id, std::size_t lookup);

    std::vector<AoSettingMap::value_type*> entries_;
    std::vector<std::uint16_t> guesses_;  // by lookup number: where it found its id
    std::size_t lookups_ = 0;             // of the present cycle
};

}  // namespace generic_device
