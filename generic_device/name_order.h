#pragma once

#include <array>
#include <cstddef>

namespace generic_device {

// Byte-wise order of two texts, as ordered maps of std::string and the
// members of a JSON object order their keys: negative, zero or positive.
constexpr int CompareNames(const char* a, const char* b) {
    for (;; ++a, ++b) {
        const auto x = static_cast<unsigned char>(*a);
        const auto y = static_cast<unsigned char>(*b);
        if (x != y) return x < y ? -1 : 1;
        if (x == 0) return 0;
    }
}

// The length of a nul-terminated text, for tables the compiler fills.
constexpr std::size_t NameLength(const char* name) {
    std::size_t length = 0;
    while (name[length] != 0) ++length;
    return length;
}

template <std::size_t N>
constexpr std::array<std::size_t, N> NameLengths(const std::array<const char*, N>& names) {
    std::array<std::size_t, N> lengths{};
    for (std::size_t i = 0; i < N; ++i) lengths[i] = NameLength(names[i]);
    return lengths;
}

// The positions of `names` taken in byte-wise order of the names, worked
// out by the compiler, so that a table kept in a readable order can be
// visited in the order of a map's keys.
template <std::size_t N>
constexpr std::array<std::size_t, N> NameOrder(const std::array<const char*, N>& names) {
    std::array<std::size_t, N> order{};
    for (std::size_t i = 0; i < N; ++i) order[i] = i;
    for (std::size_t i = 1; i < N; ++i) {
        for (std::size_t j = i; j > 0 && CompareNames(names[order[j]], names[order[j - 1]]) < 0;
             --j) {
            const std::size_t moved = order[j];
            order[j] = order[j - 1];
            order[j - 1] = moved;
        }
    }
    return order;
}

}  // namespace generic_device
