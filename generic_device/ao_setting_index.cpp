#include "generic_device/ao_setting_index.h"

namespace generic_device {

void AoSettingIndex::Take(AoSettingMap& settings) {
    entries_.clear();
    for (auto& entry : settings) entries_.push_back(&entry);
    lookups_ = 0;
}

SMDVDevice::BAOSetting* AoSettingIndex::Search(std::string_view id, std::size_t lookup) {
    // The map's own order is byte order, so the array is sorted already.
    std::size_t low = 0;
    std::size_t high = entries_.size();
    while (low < high) {
        const std::size_t middle = low + (high - low) / 2;
        const int order = CompareText(entries_[middle]->first, id);
        if (order == 0) {
            // Places beyond the guesses' range are found by search every time.
            if (middle <= UINT16_MAX) {
                if (lookup >= guesses_.size()) guesses_.resize(lookup + 1);
                guesses_[lookup] = static_cast<std::uint16_t>(middle);
            }
            return &entries_[middle]->second;
        }
        if (order < 0) {
            low = middle + 1;
        } else {
            high = middle;
        }
    }
    return nullptr;
}

}  // namespace generic_device
