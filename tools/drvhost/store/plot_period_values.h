#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "tools/drvhost/store/plot_values.h"

namespace drvhost {

// A device's closed minute or hour as one row: the summaries of its members
// in the order of a member list (plot_schema.h).
//   vals:   per member a tag byte, its least value as a little-endian 4-byte
//           float, then its greatest and its mean value each as the bits
//           that differ from the least's (the float's bits XOR the least's),
//           in as few low-order bytes as hold them, little-endian: the tag's
//           low and high four bits give how many (0 to 4; 0: the same value)
//   counts: per member whose count of cycles differs from the row's, its
//           index in the list and its count, 4 bytes each; empty when none
// A minute's values are near each other, so they share their sign, exponent
// and high mantissa bits, and a member takes 9 to 11 bytes where three
// floats take 12 (5 when it stays the same); the floats lose nothing of the
// single-precision values, and a mean keeps the seven digits the plots show.
struct PeriodBlobs {
    std::int64_t count = 0;  // the row's cycles: the most of any member
    std::vector<unsigned char> vals;
    std::vector<unsigned char> counts;
};

// `summaries` in the list's order, each with at least one cycle.
PeriodBlobs EncodePeriod(const std::vector<PlotSummary>& summaries);

// The stored blobs of a row, as read.
struct PeriodView {
    std::int64_t count = 0;
    const unsigned char* vals = nullptr;
    std::size_t valsSize = 0;
    const unsigned char* counts = nullptr;
    std::size_t countsSize = 0;
};

// The summaries of the `members` of a list; a member the blob is too short
// for has a count of 0.
std::vector<PlotSummary> DecodePeriod(const PeriodView& row, std::size_t members);
// The summary of the member at `index` of a list of `members`, read without
// decoding the others.
PlotSummary DecodePeriodMember(const PeriodView& row, std::size_t members, std::size_t index);

// A member list's blob: its member ids, 4 bytes each, little-endian.
std::vector<unsigned char> EncodeMemberList(const std::vector<std::int64_t>& ids);
std::vector<std::int64_t> DecodeMemberList(const unsigned char* bytes, std::size_t size);

}  // namespace drvhost
