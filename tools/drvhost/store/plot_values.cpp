/*
 * Packs plot values into a raw row's blob and unpacks them, building each word by shifts so that
 * the bytes do not depend on the machine's byte order.
 */
#include "tools/drvhost/store/plot_values.h"

#include <cstring>

namespace drvhost {
namespace {

constexpr std::size_t kValueBytes = 8;

void PutWord(unsigned char* out, std::uint32_t word) {
    for (int k = 0; k < 4; ++k) out[k] = static_cast<unsigned char>(word >> (8 * k));
}

std::uint32_t WordAt(const unsigned char* in) {
    std::uint32_t word = 0;
    for (int k = 0; k < 4; ++k) word |= static_cast<std::uint32_t>(in[k]) << (8 * k);
    return word;
}

}  // namespace

// Member 258 with value 1.0 becomes 02 01 00 00 00 00 80 3F: the id, then the float's bits, each
// with its low byte first.
std::vector<unsigned char> EncodePlotValues(const std::vector<PlotValue>& values) {
    std::vector<unsigned char> bytes(values.size() * kValueBytes);
    unsigned char* out = bytes.data();
    for (const PlotValue& value : values) {
        std::uint32_t bits = 0;
        std::memcpy(&bits, &value.value, sizeof bits);
        PutWord(out, static_cast<std::uint32_t>(value.memberId));
        PutWord(out + 4, bits);
        out += kValueBytes;
    }
    return bytes;
}

std::vector<PlotValue> DecodePlotValues(const unsigned char* bytes, std::size_t size) {
    // A size of 20 gives two values; a size of 0 gives none, and `bytes` is then not read.
    std::vector<PlotValue> values(size / kValueBytes);
    for (PlotValue& value : values) {
        value.memberId = WordAt(bytes);
        const std::uint32_t bits = WordAt(bytes + 4);
        std::memcpy(&value.value, &bits, sizeof bits);
        bytes += kValueBytes;
    }
    return values;
}

}  // namespace drvhost
