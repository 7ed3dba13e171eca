/*
 * Packs the summaries of a closed period into two byte blobs and unpacks them, and does the same
 * for lists of member ids. Members differ in length and no offsets are stored, so both ways of
 * decoding a period walk from tag to tag, with a bounds check before a member is read. Counts
 * travel apart: the row has one, and a side blob lists the members that deviate from it. The
 * functions share no state, but encoding and decoding must agree on the layout byte for byte.
 */
#include "tools/drvhost/store/plot_period_values.h"

#include <algorithm>
#include <cstring>
#include <optional>

namespace drvhost {
namespace {

constexpr std::size_t kWord = 4;

void PutWord(std::vector<unsigned char>& out, std::uint32_t word) {
    for (int k = 0; k < 4; ++k) out.push_back(static_cast<unsigned char>(word >> (8 * k)));
}

std::uint32_t WordAt(const unsigned char* in) {
    std::uint32_t word = 0;
    // The cast comes before the shift: a byte of 128 or more moved up 24 bits would not fit the
    // int it is promoted to.
    for (int k = 0; k < 4; ++k) word |= static_cast<std::uint32_t>(in[k]) << (8 * k);
    return word;
}

std::uint32_t BitsOf(double value) {
    const auto single = static_cast<float>(value);
    std::uint32_t bits = 0;
    std::memcpy(&bits, &single, sizeof bits);
    return bits;
}

double FromBits(std::uint32_t bits) {
    float single = 0;
    std::memcpy(&single, &bits, sizeof single);
    return single;
}

// The low-order bytes that hold `bits`: 0 to 4.
unsigned BytesOf(std::uint32_t bits) {
    unsigned bytes = 0;
    // Zero bytes below the highest set one count too: 0x00010000 takes 3 bytes, 0x000000FF takes
    // 1, and 0 takes none.
    while (bits != 0) {
        ++bytes;
        bits >>= 8;
    }
    return bytes;
}

// A member's size in `vals` from its tag.
std::size_t SizeOf(unsigned char tag) {
    return 1 + kWord + (tag & 15U) + (tag >> 4U);
}

// Whether a whole member starts at `at`, its tag one this encoding writes.
bool Fits(const PeriodView& row, std::size_t at) {
    if (at >= row.valsSize) return false;
    const unsigned char tag = row.vals[at];
    // The tag's halves are checked as well as the end: a part of more than 4 bytes would make
    // SummaryAt shift a 32-bit word by 32, which is undefined.
    return (tag & 15U) <= kWord && (tag >> 4U) <= kWord && at + SizeOf(tag) <= row.valsSize;
}

// The member's count: the row's unless the counts blob lists it.
std::int64_t CountOf(const PeriodView& row, std::size_t index) {
    for (std::size_t at = 0; at + 2 * kWord <= row.countsSize; at += 2 * kWord) {
        if (WordAt(row.counts + at) == index) return WordAt(row.counts + at + kWord);
    }
    return row.count;
}

// The member whose tag is at `at`; the caller has checked that it fits.
PlotSummary SummaryAt(const unsigned char* at, std::int64_t count) {
    const unsigned char tag = at[0];
    const std::uint32_t low = WordAt(at + 1);
    const unsigned highBytes = tag & 15U;
    const auto part = [&](std::size_t from, unsigned bytes) {
        std::uint32_t word = 0;
        for (unsigned k = 0; k < bytes; ++k)
            word |= static_cast<std::uint32_t>(at[from + k]) << (8 * k);
        return word;
    };
    PlotSummary summary;
    summary.count = count;
    summary.low = FromBits(low);
    // 1.0 and 1.5 are 0x3F800000 and 0x3FC00000; they differ in 0x00400000, stored in 3 bytes, and
    // the same XOR here gives 1.5 back.
    summary.high = FromBits(low ^ part(1 + kWord, highBytes));
    const double mean = FromBits(low ^ part(1 + kWord + highBytes, tag >> 4U));
    // The blob has the mean, not the total, so the total comes back as exact as a float mean times
    // the count.
    summary.total = mean * static_cast<double>(count);
    return summary;
}

// Where the member at `index` starts; none past the blob's end.
std::optional<std::size_t> OffsetOf(const PeriodView& row, std::size_t index) {
    std::size_t at = 0;
    for (std::size_t k = 0;; ++k) {
        if (!Fits(row, at)) return std::nullopt;
        if (k == index) return at;
        at += SizeOf(row.vals[at]);
    }
}

}  // namespace

PeriodBlobs EncodePeriod(const std::vector<PlotSummary>& summaries) {
    PeriodBlobs blobs;
    for (const PlotSummary& summary : summaries) blobs.count = std::max(blobs.count, summary.count);
    for (std::size_t k = 0; k < summaries.size(); ++k) {
        const PlotSummary& summary = summaries[k];
        const std::uint32_t low = BitsOf(summary.low);
        const std::uint32_t high = BitsOf(summary.high) ^ low;
        // Divides by the count, hence the need for at least one cycle; AddPeriod leaves out empty
        // summaries before it calls.
        const std::uint32_t mean = BitsOf(summary.total / static_cast<double>(summary.count)) ^ low;
        const unsigned highBytes = BytesOf(high);
        const unsigned meanBytes = BytesOf(mean);
        blobs.vals.push_back(static_cast<unsigned char>(highBytes | (meanBytes << 4U)));
        PutWord(blobs.vals, low);
        for (unsigned b = 0; b < highBytes; ++b)
            blobs.vals.push_back(static_cast<unsigned char>(high >> (8 * b)));
        for (unsigned b = 0; b < meanBytes; ++b)
            blobs.vals.push_back(static_cast<unsigned char>(mean >> (8 * b)));
        // Counts of 60, 60 and 58 give a row count of 60 and a single entry of 8 bytes: index 2,
        // count 58.
        if (summary.count != blobs.count) {
            PutWord(blobs.counts, static_cast<std::uint32_t>(k));
            PutWord(blobs.counts, static_cast<std::uint32_t>(summary.count));
        }
    }
    return blobs;
}

std::vector<PlotSummary> DecodePeriod(const PeriodView& row, std::size_t members) {
    std::vector<PlotSummary> summaries(members);
    std::size_t at = 0;
    for (std::size_t k = 0; k < members; ++k) {
        // The next member's place depends on this one's tag, so after one that does not fit no
        // later member can be found.
        if (!Fits(row, at)) break;
        summaries[k] = SummaryAt(row.vals + at, CountOf(row, k));
        at += SizeOf(row.vals[at]);
    }
    return summaries;
}

PlotSummary DecodePeriodMember(const PeriodView& row, std::size_t members, std::size_t index) {
    if (index >= members) return {};
    const std::optional<std::size_t> at = OffsetOf(row, index);
    if (!at) return {};
    return SummaryAt(row.vals + *at, CountOf(row, index));
}

std::vector<unsigned char> EncodeMemberList(const std::vector<std::int64_t>& ids) {
    std::vector<unsigned char> bytes;
    bytes.reserve(ids.size() * kWord);
    // Keeps the low 32 bits, and decoding extends them with zeros, so ids from 0 to 4294967295
    // come back unchanged.
    for (const std::int64_t id : ids) PutWord(bytes, static_cast<std::uint32_t>(id));
    return bytes;
}

std::vector<std::int64_t> DecodeMemberList(const unsigned char* bytes, std::size_t size) {
    std::vector<std::int64_t> ids;
    ids.reserve(size / kWord);
    for (std::size_t at = 0; at + kWord <= size; at += kWord) ids.push_back(WordAt(bytes + at));
    return ids;
}

}  // namespace drvhost
