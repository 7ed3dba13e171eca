#pragma once

#include <cstdint>
#include <vector>

namespace drvhost {

// One member's value in a cycle's raw plot row.
struct PlotValue {
    std::int64_t memberId = 0;
    float value = 0;
};

// A raw row's blob: per value its member id (4 bytes) and the value (a
// 4-byte float), little-endian.
std::vector<unsigned char> EncodePlotValues(const std::vector<PlotValue>& values);
// The values of a blob; a trailing part shorter than one value is ignored.
std::vector<PlotValue> DecodePlotValues(const unsigned char* bytes, std::size_t size);

// The least, greatest and summed values of a period.
struct PlotSummary {
    double low = 0;
    double high = 0;
    double total = 0;
    std::int64_t count = 0;

    void Add(double value) {
        if (count == 0 || value < low) low = value;
        if (count == 0 || value > high) high = value;
        total += value;
        ++count;
    }
    void Merge(const PlotSummary& other) {
        if (other.count == 0) return;
        if (count == 0 || other.low < low) low = other.low;
        if (count == 0 || other.high > high) high = other.high;
        total += other.total;
        count += other.count;
    }
};

}  // namespace drvhost
