/*
 * Collects samples by family and writes them out as one text. Add puts a sample's line in its
 * family's own string and records the stretch it covers as a piece; Merge appends pieces that
 * point into another object's strings. Text walks the families in order and joins each head with
 * its pieces, so copying waits until the end.
 */
#include "tools/drvhost/web/metrics_families.h"

#include "tools/drvhost/web/sample_value.h"

namespace drvhost {

// The head counts only for a new name. The reference holds until the next new family, since
// growing the vector may move them all.
MetricsFamilies::Family& MetricsFamilies::Named(const std::string& name, const std::string& head) {
    const auto found = index_.find(name);
    if (found != index_.end()) return families_[found->second];
    // The size before the push is the new family's index.
    index_.emplace(name, families_.size());
    families_.push_back({name, head, {}, {}});
    return families_.back();
}

void MetricsFamilies::Add(const std::string& name, const std::string& help, const std::string& type,
                          const std::string& labels, double value) {
    // Looked up first so that the head is built only for a new name.
    const auto found = index_.find(name);
    Family& family =
        found != index_.end()
            ? families_[found->second]
            : Named(name, "# HELP " + name + " " + help + "\n# TYPE " + name + " " + type + "\n");
    std::string& samples = family.samples;
    const std::size_t begin = samples.size();
    samples += name;
    if (!labels.empty()) {
        samples += '{';
        samples += labels;
        samples += '}';
    }
    samples += ' ';
    samples += SampleValue(value);
    samples += '\n';
    // One stretch for the samples added one after the other.
    if (!family.pieces.empty() && family.pieces.back().text == nullptr) {
        // Samples of 20 and 25 bytes make one piece of 45; after a Merge the next sample starts a
        // new piece at 45.
        family.pieces.back().size = samples.size() - family.pieces.back().begin;
    } else {
        family.pieces.push_back({nullptr, begin, samples.size() - begin});
    }
}

void MetricsFamilies::Merge(const MetricsFamilies& other) {
    for (const Family& family : other.families_) {
        Family& into = Named(family.name, family.head);
        for (const Piece& piece : family.pieces) {
            const char* text = piece.text != nullptr ? piece.text : family.samples.data();
            // The pointer already includes the offset, so begin is 0.
            into.pieces.push_back({text + piece.begin, 0, piece.size});
        }
    }
}

std::string MetricsFamilies::Text() const {
    std::size_t size = 0;
    for (const Family& family : families_) {
        size += family.head.size();
        for (const Piece& piece : family.pieces) size += piece.size;
    }
    std::string text;
    text.reserve(size);
    for (const Family& family : families_) {
        text += family.head;
        for (const Piece& piece : family.pieces) {
            const char* from = piece.text != nullptr ? piece.text : family.samples.data();
            text.append(from + piece.begin, piece.size);
        }
    }
    return text;
}

}  // namespace drvhost
