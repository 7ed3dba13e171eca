#include "generic_device/ao_setting_index.h"

#include <algorithm>

namespace generic_device {

void AoSettingIndex::Take(AoSettingMap& settings) {
    entries_.clear();
    for (auto& entry : settings) entries_.push_back(&entry);
    lookups_ = 0;
}

SMDVDevice::BAOSetting* AoSettingIndex::Search(std::string_view id, std::size_t lookup) {
    // The map's own order is byte order, so the array is sorted already.
    const auto at =
        std::lower_bound(entries_.begin(), entries_.end(), id,
                         [](const AoSettingMap::value_type* entry, std::string_view key) {
                             return CompareText(entry->first, key) < 0;
                         });
    if (at == entries_.end() || !SameText((*at)->first, id)) return nullptr;
    // Places beyond the guesses' range are found by search every time.
    const auto place = static_cast<std::size_t>(at - entries_.begin());
    if (place <= UINT16_MAX) {
        if (lookup >= guesses_.size()) guesses_.resize(lookup + 1);
        guesses_[lookup] = static_cast<std::uint16_t>(place);
    }
    return &(*at)->second;
}

}  // namespace generic_device
