#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace drvhost {

// The lines (from 1) where the first `most` YAML documents of `text` start.
// Never more are looked for: on some broken texts yaml-cpp hands out empty
// documents without end, which YAML::LoadAll collects until memory runs out.
// Throws YAML::Exception as the parser does.
std::vector<int> YamlDocumentLines(const std::string& text, std::size_t most);

}  // namespace drvhost
