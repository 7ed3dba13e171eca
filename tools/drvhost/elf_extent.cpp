/*
 * Finds out whether an ELF file ends before the parts its headers describe. ElfShortfall reads the
 * whole file, picks the 32-bit or 64-bit layout from the identification bytes and lets Check
 * compare each extent with the file's size. The result names the first part that ends too late. An
 * empty result means that no shortfall was found, which is also the answer for a file that is not
 * ELF or has the other byte order.
 */
#include "tools/drvhost/elf_extent.h"

#include <elf.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <vector>

namespace drvhost {
namespace {

// Header fields are copied raw, so they read correctly only in the machine's own byte order. The
// first byte of a 16-bit 1 is 1 on a little-endian machine and 0 on a big-endian one.
bool NativeOrder(unsigned char encoding) {
    const std::uint16_t probe = 1;
    unsigned char first = 0;
    std::memcpy(&first, &probe, 1);
    return encoding == (first == 1 ? ELFDATA2LSB : ELFDATA2MSB);
}

template <typename Value>
bool ReadAt(const std::vector<char>& bytes, std::uint64_t offset, Value& value) {
    // Testing the offset first keeps the subtraction from wrapping. With 100 bytes, offset 90 and
    // a 64-byte value, 10 < 64 gives false.
    if (offset > bytes.size() || bytes.size() - offset < sizeof value) return false;
    std::memcpy(&value, bytes.data() + offset, sizeof value);
    return true;
}

std::string Short(const char* what, std::uint64_t end, std::size_t size) {
    return std::string("the file is cut short: ") + what + " ends at byte " + std::to_string(end) +
           ", the file has " + std::to_string(size);
}

// Whether [offset, offset + length) reaches past `size`, without overflow
// for hostile values.
bool Beyond(std::uint64_t offset, std::uint64_t length, std::uint64_t size) {
    // With size 100, offset 60 and length 50, 50 > 40 gives true; offset 100 with length 0 still
    // fits.
    return offset > size || length > size - offset;
}

// The end a message names; saturates rather than wraps.
std::uint64_t EndOf(std::uint64_t offset, std::uint64_t length) {
    return length > UINT64_MAX - offset ? UINT64_MAX : offset + length;
}

template <typename Header, typename ProgramHeader>
std::string Check(const std::vector<char>& bytes) {
    Header header{};
    if (!ReadAt(bytes, 0, header)) return Short("the ELF header", sizeof header, bytes.size());
    const std::uint64_t size = bytes.size();
    const std::uint64_t programLength =
        static_cast<std::uint64_t>(header.e_phnum) * header.e_phentsize;
    if (Beyond(header.e_phoff, programLength, size)) {
        return Short("the program header table", EndOf(header.e_phoff, programLength), size);
    }
    // Smaller entries cannot be read as a ProgramHeader. Larger ones can, since the loop steps by
    // e_phentsize.
    if (header.e_phentsize < sizeof(ProgramHeader)) return {};
    // The segments first: they are what the loader maps.
    for (unsigned index = 0; index < header.e_phnum; ++index) {
        ProgramHeader segment{};
        // The result needs no test: the table lies within the file and an entry holds at least a
        // ProgramHeader.
        ReadAt(bytes, header.e_phoff + std::uint64_t{index} * header.e_phentsize, segment);
        // A segment without bytes in the file, such as one that is only zero-filled memory, has no
        // extent to check.
        if (segment.p_filesz != 0 && Beyond(segment.p_offset, segment.p_filesz, size)) {
            return Short(("segment " + std::to_string(index)).c_str(),
                         EndOf(segment.p_offset, segment.p_filesz), size);
        }
    }
    // Linkers usually put this table near the end, so a file that lost only its tail can have
    // whole segments and still fail here. An e_shoff of 0 means there is no table.
    const std::uint64_t sectionLength =
        static_cast<std::uint64_t>(header.e_shnum) * header.e_shentsize;
    if (header.e_shoff != 0 && Beyond(header.e_shoff, sectionLength, size)) {
        return Short("the section header table", EndOf(header.e_shoff, sectionLength), size);
    }
    return {};
}

}  // namespace

std::string ElfShortfall(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return {};  // the loader names the reason
    const std::vector<char> bytes{std::istreambuf_iterator<char>(in),
                                  std::istreambuf_iterator<char>()};
    // The size comes first, because the magic, EI_DATA and EI_CLASS all lie in the first EI_NIDENT
    // bytes.
    if (bytes.size() < EI_NIDENT || std::memcmp(bytes.data(), ELFMAG, SELFMAG) != 0) return {};
    if (!NativeOrder(static_cast<unsigned char>(bytes[EI_DATA]))) return {};
    switch (bytes[EI_CLASS]) {
        case ELFCLASS64:
            return Check<Elf64_Ehdr, Elf64_Phdr>(bytes);
        case ELFCLASS32:
            return Check<Elf32_Ehdr, Elf32_Phdr>(bytes);
        default:
            return {};
    }
}

}  // namespace drvhost
