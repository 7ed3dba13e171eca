#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace drvhost {

// The free space the history leaves on its file system: a size in bytes or
// a share of the file system. By default 5 % of the file system or 1 GiB,
// whichever is less.
struct SpaceFloor {
    enum class Kind { kDefault, kBytes, kPercent };
    Kind kind = Kind::kDefault;
    std::uint64_t bytes = 0;  // with kBytes; 0: no floor
    double percent = 0;       // with kPercent

    static constexpr double kDefaultPercent = 5;
    static constexpr std::uint64_t kDefaultMaxBytes = std::uint64_t{1} << 30;

    // The floor on a file system of `totalBytes`; 0: none.
    std::uint64_t BytesOf(std::uint64_t totalBytes) const;
    // "1 GiB", "5 %": what the setting says, for messages.
    std::string Text() const;
};

// "0" (no floor), "512MiB", "2 GB", "1.5GiB", "100000000" (bytes) or "3%"
// (0 to 50 %); units are B, kB, MB, GB, TB (powers of 1000) and KiB, MiB,
// GiB, TiB (of 1024). None when the text is none of these.
std::optional<SpaceFloor> ParseSpaceFloor(const std::string& text);

// What a refused text is told: "is not a size ...".
extern const char* const kSpaceFloorForm;

}  // namespace drvhost
