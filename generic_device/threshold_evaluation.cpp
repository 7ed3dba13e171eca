#include "generic_device/threshold_evaluation.h"

#include <charconv>
#include <cstring>

namespace generic_device {

std::string NumberText(float value) {
    // boost::lexical_cast<std::string>(float) writes "%.9g" of the value as a
    // double, and "nan" or "inf" with the sign; std::to_chars does the same
    // without building a stream for every number.
    char text[32];
    const std::to_chars_result written = std::to_chars(
        text, text + sizeof text, static_cast<double>(value), std::chars_format::general, 9);
    return std::string(text, written.ptr);
}

ThresholdOutcome EvaluateThreshold(ThresholdEntry& entry, float value, bool upper) {
    const float threshold = std::get<1>(entry);
    const float recover = std::get<2>(entry);
    bool& active = std::get<3>(entry);
    if (!active) {
        active = upper ? value >= threshold : value <= threshold;
    } else {
        active = !(upper ? value <= recover : value >= recover);
    }
    ThresholdOutcome outcome{active, NumberText(value), {}};
    if (active) {
        const char* const limit = upper ? "高于阈值:" : "低于阈值:";
        const std::string thresholdText = NumberText(threshold);
        std::string& description = outcome.description;
        description.reserve(sizeof "当前值" + outcome.valueText.size() + std::strlen(limit) +
                            thresholdText.size());
        description.append("当前值").append(outcome.valueText).append(limit).append(thresholdText);
    }
    return outcome;
}

}  // namespace generic_device
