#pragma once

#include <string>

namespace drvhost {

// Why an ELF file does not hold everything its headers name (the program
// and section header tables and every segment), or an empty text when it
// does or is no ELF file of this machine's byte order at all (the loader
// says what is wrong with those). A file cut short would otherwise be
// mapped by the loader and fault with a bus error when it is touched.
std::string ElfShortfall(const std::string& path);

}  // namespace drvhost
