#include "generic_device/threshold_evaluation.h"

#include <boost/lexical_cast.hpp>

namespace generic_device {

std::string NumberText(float value) {
    return boost::lexical_cast<std::string>(value);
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
        outcome.description = "当前值" + outcome.valueText + (upper ? "高于阈值:" : "低于阈值:") +
                              NumberText(threshold);
    }
    return outcome;
}

}  // namespace generic_device
