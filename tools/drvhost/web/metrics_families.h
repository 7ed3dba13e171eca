#pragma once

#include <cstddef>
#include <string>
#include <unordered_map>
#include <vector>

namespace drvhost {

// Samples grouped by metric family, the families in the order each was
// first given a sample and each with the help and type of that first one:
// a whole page, or the part of one that a device's snapshot makes, kept to
// be merged into the pages after it.
class MetricsFamilies {
public:
    void Add(const std::string& name, const std::string& help, const std::string& type,
             const std::string& labels, double value);
    // Every family of `other` with its samples after this one's. Its text is
    // not copied but read by Text(): `other` must stay as it is until then.
    void Merge(const MetricsFamilies& other);
    // The text format: each family's HELP and TYPE, then its samples.
    std::string Text() const;

private:
    // A stretch of a family's samples: of its own text from `begin`, or
    // another's (`text` not null).
    struct Piece {
        const char* text;
        std::size_t begin;
        std::size_t size;
    };
    struct Family {
        std::string name;
        std::string head;     // its HELP and TYPE lines
        std::string samples;  // those added to it here
        std::vector<Piece> pieces;
    };
    Family& Named(const std::string& name, const std::string& head);

    std::unordered_map<std::string, std::size_t> index_;
    std::vector<Family> families_;
};

}  // namespace drvhost
