/*
 * Finds where the documents of a YAML text begin without building any nodes. The parser reports
 * its events to DocumentStarts, which appends a line to the caller's vector at each document
 * start. The loop in YamlDocumentLines watches that same vector to know when to stop.
 */
#include "tools/drvhost/config/yaml_documents.h"

#include <sstream>

#include <yaml-cpp/eventhandler.h>
#include <yaml-cpp/mark.h>
#include <yaml-cpp/parser.h>

namespace drvhost {

namespace {

// Notes where each document starts and nothing else.
class DocumentStarts : public YAML::EventHandler {
public:
    explicit DocumentStarts(std::vector<int>& lines) : lines_(lines) {}
    void OnDocumentStart(const YAML::Mark& mark) override {
        lines_.push_back(mark.line >= 0 ? mark.line + 1 : 1);
    }
    void OnDocumentEnd() override {}
    // The base class declares these handlers pure virtual, so they must be defined even though
    // they do nothing.
    void OnNull(const YAML::Mark&, YAML::anchor_t) override {}
    void OnAlias(const YAML::Mark&, YAML::anchor_t) override {}
    void OnScalar(const YAML::Mark&, const std::string&, YAML::anchor_t,
                  const std::string&) override {}
    void OnSequenceStart(const YAML::Mark&, const std::string&, YAML::anchor_t,
                         YAML::EmitterStyle::value) override {}
    void OnSequenceEnd() override {}
    void OnMapStart(const YAML::Mark&, const std::string&, YAML::anchor_t,
                    YAML::EmitterStyle::value) override {}
    void OnMapEnd() override {}

private:
    std::vector<int>& lines_;
};

}  // namespace

std::vector<int> YamlDocumentLines(const std::string& text, std::size_t most) {
    std::vector<int> lines;
    std::istringstream in(text);
    YAML::Parser parser(in);
    DocumentStarts starts(lines);
    // The size is tested before the parser is asked, so `most` 0 reads no document. With `most` 2,
    // a text of three documents gives two lines, enough to tell that it holds more than one.
    while (lines.size() < most && parser.HandleNextDocument(starts)) {
    }
    return lines;
}

}  // namespace drvhost
