#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace generic_device {

// Comparisons of short texts (signal ids, member names) several bytes at a
// time. The C library's memcmp costs a call and, on the 32-bit target, runs a
// byte at a time below 16 bytes; these are inlined. Both give the answers of
// std::string_view.

template <typename Word>
Word LoadAt(std::string_view text, std::size_t at) {
    Word word;
    std::memcpy(&word, text.data() + at, sizeof word);
    return word;
}

// The word at `at` as a number whose order is the byte order of the text.
inline std::size_t OrderedWordAt(std::string_view text, std::size_t at) {
    const auto word = LoadAt<std::size_t>(text, at);
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    if constexpr (sizeof word == 8) return __builtin_bswap64(word);
    return __builtin_bswap32(static_cast<std::uint32_t>(word));
#else
    return word;
#endif
}

// Equal texts, eight bytes at a time on either target (two loads and two
// compares on the 32-bit one, but half the loop). The last piece may overlap
// the one before it.
inline bool SameText(std::string_view a, std::string_view b) {
    const std::size_t size = a.size();
    if (size != b.size()) return false;
    if (size < 8) {
        if (size < 4) return a == b;
        return LoadAt<std::uint32_t>(a, 0) == LoadAt<std::uint32_t>(b, 0) &&
               LoadAt<std::uint32_t>(a, size - 4) == LoadAt<std::uint32_t>(b, size - 4);
    }
    for (std::size_t at = 0; at + 8 < size; at += 8) {
        if (LoadAt<std::uint64_t>(a, at) != LoadAt<std::uint64_t>(b, at)) return false;
    }
    return LoadAt<std::uint64_t>(a, size - 8) == LoadAt<std::uint64_t>(b, size - 8);
}

// Negative, zero or positive as a sorts before, with or after b in byte
// order (a shorter text before a longer one it begins). The last word of the
// common length may overlap the one before it: its overlapping bytes are
// equal once the words before it are.
inline int CompareText(std::string_view a, std::string_view b) {
    constexpr std::size_t kWord = sizeof(std::size_t);
    const std::size_t common = a.size() < b.size() ? a.size() : b.size();
    if (common < kWord) {
        const int order = a.substr(0, common).compare(b.substr(0, common));
        if (order != 0) return order;
    } else {
        for (std::size_t at = 0;; at += kWord) {
            if (at + kWord > common) at = common - kWord;
            const std::size_t left = OrderedWordAt(a, at);
            const std::size_t right = OrderedWordAt(b, at);
            if (left != right) return left < right ? -1 : 1;
            if (at + kWord == common) break;
        }
    }
    if (a.size() == b.size()) return 0;
    return a.size() < b.size() ? -1 : 1;
}

}  // namespace generic_device
