#include "tools/drvhost/plugin/elf_shortfall.h"

#include <elf.h>
#include <sys/stat.h>

#include <cstdint>
#include <cstring>
#include <fstream>

namespace drvhost {
namespace {

bool NativeOrder(unsigned char encoding) {
    const std::uint16_t probe = 1;
    unsigned char first = 0;
    std::memcpy(&first, &probe, 1);
    return encoding == (first == 1 ? ELFDATA2LSB : ELFDATA2MSB);
}

// The file's size and a way to read a value at an offset, without reading
// the whole file.
class ElfFile {
public:
    ElfFile(std::ifstream& in, std::uint64_t size) : in_(in), size_(size) {}
    std::uint64_t Size() const { return size_; }
    template <typename Value>
    bool ReadAt(std::uint64_t offset, Value& value) {
        if (offset > size_ || size_ - offset < sizeof value) return false;
        in_.clear();
        in_.seekg(static_cast<std::streamoff>(offset));
        return static_cast<bool>(in_.read(reinterpret_cast<char*>(&value), sizeof value));
    }

private:
    std::ifstream& in_;
    std::uint64_t size_;
};

std::string Short(const char* what, std::uint64_t end, std::size_t size) {
    return std::string("the file is cut short: ") + what + " ends at byte " + std::to_string(end) +
           ", the file has " + std::to_string(size);
}

// Whether [offset, offset + length) reaches past `size`, without overflow
// for hostile values.
bool Beyond(std::uint64_t offset, std::uint64_t length, std::uint64_t size) {
    return offset > size || length > size - offset;
}

// The end a message names; saturates rather than wraps.
std::uint64_t EndOf(std::uint64_t offset, std::uint64_t length) {
    return length > UINT64_MAX - offset ? UINT64_MAX : offset + length;
}

template <typename Header, typename ProgramHeader>
std::string Check(ElfFile& file) {
    const std::uint64_t size = file.Size();
    Header header{};
    if (!file.ReadAt(0, header)) return Short("the ELF header", sizeof header, size);
    const std::uint64_t programLength =
        static_cast<std::uint64_t>(header.e_phnum) * header.e_phentsize;
    if (Beyond(header.e_phoff, programLength, size)) {
        return Short("the program header table", EndOf(header.e_phoff, programLength), size);
    }
    if (header.e_phentsize < sizeof(ProgramHeader)) return {};
    // The segments first: they are what the loader maps.
    for (unsigned index = 0; index < header.e_phnum; ++index) {
        ProgramHeader segment{};
        if (!file.ReadAt(header.e_phoff + std::uint64_t{index} * header.e_phentsize, segment)) {
            return {};
        }
        if (segment.p_filesz != 0 && Beyond(segment.p_offset, segment.p_filesz, size)) {
            return Short(("segment " + std::to_string(index)).c_str(),
                         EndOf(segment.p_offset, segment.p_filesz), size);
        }
    }
    const std::uint64_t sectionLength =
        static_cast<std::uint64_t>(header.e_shnum) * header.e_shentsize;
    if (header.e_shoff != 0 && Beyond(header.e_shoff, sectionLength, size)) {
        return Short("the section header table", EndOf(header.e_shoff, sectionLength), size);
    }
    return {};
}

}  // namespace

std::string ElfShortfall(const std::string& path) {
    // Only a regular file is looked into: a FIFO would block the read and a
    // device never end it.
    struct stat info {};
    if (stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return {};
    std::ifstream in(path, std::ios::binary);
    unsigned char ident[EI_NIDENT] = {};
    if (!in.read(reinterpret_cast<char*>(ident), sizeof ident)) return {};
    if (std::memcmp(ident, ELFMAG, SELFMAG) != 0 || !NativeOrder(ident[EI_DATA])) return {};
    ElfFile file(in, static_cast<std::uint64_t>(info.st_size));
    switch (ident[EI_CLASS]) {
        case ELFCLASS64:
            return Check<Elf64_Ehdr, Elf64_Phdr>(file);
        case ELFCLASS32:
            return Check<Elf32_Ehdr, Elf32_Phdr>(file);
        default:
            return {};
    }
}

}  // namespace drvhost
