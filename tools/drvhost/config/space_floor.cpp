/*
 * Parses the setting for how much disk space to leave free, and works it out for a file system of
 * a given size. ParseSpaceFloor splits the text into a number and a unit and fills either the
 * bytes or the percent, with the kind saying which one counts. BytesOf and Text both switch on
 * that kind; a floor left at its default takes the code after the switch.
 */
#include "tools/drvhost/config/space_floor.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <utility>

#include "tools/common/command_line.h"

namespace drvhost {
namespace {

// Units match by exact case, so "mb" is refused. The empty unit makes a bare number a count of
// bytes.
constexpr std::pair<const char*, double> kUnits[] = {{"", 1},
                                                     {"B", 1},
                                                     {"kB", 1e3},
                                                     {"KB", 1e3},
                                                     {"MB", 1e6},
                                                     {"GB", 1e9},
                                                     {"TB", 1e12},
                                                     {"KiB", 1024.0},
                                                     {"MiB", 1048576.0},
                                                     {"GiB", 1073741824.0},
                                                     {"TiB", 1099511627776.0}};

// Sizes above this are taken for a typo.
constexpr double kMaxBytes = 1e18;
constexpr double kMaxPercent = 50;

std::string Trimmed(const std::string& text) {
    const auto first = text.find_first_not_of(' ');
    if (first == std::string::npos) return "";
    return text.substr(first, text.find_last_not_of(' ') - first + 1);
}

// Picks the largest binary unit that divides the size exactly, so no digit is lost: 1.5GiB reads
// "1536 MiB", and 2GB reads "1953125 KiB". Zero fails the first test of each unit and reads "0
// bytes".
std::string BytesText(std::uint64_t bytes) {
    static constexpr std::pair<const char*, std::uint64_t> kBinary[] = {
        {"TiB", std::uint64_t{1} << 40},
        {"GiB", std::uint64_t{1} << 30},
        {"MiB", std::uint64_t{1} << 20},
        {"KiB", std::uint64_t{1} << 10}};
    for (const auto& unit : kBinary) {
        if (bytes >= unit.second && bytes % unit.second == 0) {
            return std::to_string(bytes / unit.second) + " " + unit.first;
        }
    }
    return std::to_string(bytes) + " bytes";
}

}  // namespace

std::uint64_t SpaceFloor::BytesOf(std::uint64_t totalBytes) const {
    switch (kind) {
        case Kind::kBytes:
            return bytes;
        case Kind::kPercent:
            return static_cast<std::uint64_t>(static_cast<double>(totalBytes) * percent / 100);
        case Kind::kDefault:
            break;
    }
    const auto share = static_cast<std::uint64_t>(kDefaultPercent);
    // Splitting off the remainder keeps the product from overflowing and loses no whole byte: 250
    // bytes give 2 * 5 + 50 * 5 / 100 = 12. From 20 GiB upwards the 1 GiB cap decides.
    return std::min(totalBytes / 100 * share + totalBytes % 100 * share / 100, kDefaultMaxBytes);
}

std::string SpaceFloor::Text() const {
    switch (kind) {
        case Kind::kBytes:
            return BytesText(bytes);
        case Kind::kPercent: {
            char text[32];
            std::snprintf(text, sizeof text, "%g %%", percent);
            return text;
        }
        case Kind::kDefault:
            break;
    }
    return "5 % or 1 GiB, whichever is less";
}

const char* const kSpaceFloorForm =
    "is not a size (512MiB, 2GB, 0 for none) or a share of the file system from 0 to 50 %";

std::optional<SpaceFloor> ParseSpaceFloor(const std::string& text) {
    const std::string given = Trimmed(text);
    const auto fail = []() -> std::optional<SpaceFloor> { return std::nullopt; };
    // The unit starts at the first character that is neither a digit nor a dot. "2 GB" splits into
    // "2" and "GB"; "-5" leaves no number and fails, and "1e3" fails on the unknown unit "e3".
    const auto unitAt = given.find_first_not_of("0123456789.");
    const std::string number = given.substr(0, unitAt);
    const std::string unit = unitAt == std::string::npos ? "" : Trimmed(given.substr(unitAt));
    double value = 0;
    if (number.empty() || !tools::ParseNumber(number, 0, kMaxBytes, value)) return fail();
    SpaceFloor floor;
    if (unit == "%") {
        if (value > kMaxPercent) return fail();
        floor.kind = SpaceFloor::Kind::kPercent;
        floor.percent = value;
        return floor;
    }
    for (const auto& known : kUnits) {
        if (unit != known.first) continue;
        const double bytes = std::floor(value * known.second);
        // The limit is tested again after scaling, as 2000000TB passes as a number but makes 2e18
        // bytes. It also keeps the cast to 64 bits in range.
        if (bytes > kMaxBytes) return fail();
        floor.kind = SpaceFloor::Kind::kBytes;
        floor.bytes = static_cast<std::uint64_t>(bytes);
        return floor;
    }
    return fail();
}

}  // namespace drvhost
