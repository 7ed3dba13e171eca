/*
 * Turns the raw path and query of a request into decoded text, or refuses them with a reason.
 * CheckPath and ParseQuery measure the text while it is still encoded, then decode it through
 * PercentDecode, which reads its digits with HexValue. A refusal returns no value and puts a
 * sentence in `reason`; on success `reason` is left as it was.
 */
#include "tools/drvhost/web/request_text.h"

#include <algorithm>

namespace drvhost {
namespace {

int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

std::optional<std::string> PercentDecode(const std::string& text, bool plusIsSpace) {
    std::string out;
    for (std::size_t k = 0; k < text.size(); ++k) {
        const char c = text[k];
        if (c == '%') {
            // Both digits must still be inside the text: "%41" passes with k = 0 and size 3, while
            // "%4" is refused.
            if (k + 2 >= text.size()) return std::nullopt;
            const int high = HexValue(text[k + 1]);
            const int low = HexValue(text[k + 2]);
            if (high < 0 || low < 0) return std::nullopt;
            // "%2F" gives 2 * 16 + 15 = 47, a slash. The result is not scanned again, so "%2541"
            // becomes the text "%41" and not "A".
            out += static_cast<char>(high * 16 + low);
            k += 2;
        } else if (c == '+' && plusIsSpace) {
            out += ' ';
        } else {
            out += c;
        }
    }
    return out;
}

std::optional<std::string> CheckPath(const std::string& raw, std::string& reason) {
    if (raw.size() > kMaxPathBytes) {
        reason = "the path is longer than " + std::to_string(kMaxPathBytes) + " bytes";
        return std::nullopt;
    }
    if (raw.empty() || raw.front() != '/') {
        reason = "the path must start with /";
        return std::nullopt;
    }
    // An encoded slash or backslash would be a separator that routing and
    // decoding see differently.
    for (std::size_t k = 0; k + 2 < raw.size(); ++k) {
        // An escape cut off at the end, such as a final "%2", never gets here; PercentDecode
        // refuses it below.
        if (raw[k] != '%') continue;
        const std::string code = raw.substr(k + 1, 2);
        if (code == "2f" || code == "2F" || code == "5c" || code == "5C") {
            reason = "the path holds an encoded slash";
            return std::nullopt;
        }
    }
    std::optional<std::string> path = PercentDecode(raw, false);
    if (!path) {
        reason = "the path holds a bad %-escape";
        return std::nullopt;
    }
    // Segments are checked after decoding, so "%2e%2e" is caught like "..". The search starts
    // behind the leading slash, and a path ending in a slash just yields one last empty segment.
    std::size_t start = 1;
    while (start <= path->size()) {
        const std::size_t end = std::min(path->find('/', start), path->size());
        const std::string segment = path->substr(start, end - start);
        if (segment == ".." || segment == ".") {
            reason = "the path holds a . or .. segment";
            return std::nullopt;
        }
        start = end + 1;
    }
    // The cast matters where char is signed: UTF-8 bytes from 0x80 up would be negative and count
    // as control characters.
    if (std::any_of(path->begin(), path->end(),
                    [](char c) { return c == '\\' || static_cast<unsigned char>(c) < 0x20; })) {
        reason = "the path holds a control character or a backslash";
        return std::nullopt;
    }
    return path;
}

std::optional<std::map<std::string, std::string>> ParseQuery(const std::string& raw,
                                                             std::string& reason) {
    std::map<std::string, std::string> parameters;
    if (raw.size() > kMaxQueryBytes) {
        reason = "the query is longer than " + std::to_string(kMaxQueryBytes) + " bytes";
        return std::nullopt;
    }
    std::size_t start = 0;
    while (start < raw.size()) {
        const std::size_t end = std::min(raw.find('&', start), raw.size());
        const std::string pair = raw.substr(start, end - start);
        start = end + 1;
        if (pair.empty()) continue;
        const std::size_t equals = pair.find('=');
        // The text is split before it is decoded, so an encoded & or = stays part of a value:
        // "a=1%262" gives a the value "1&2". Only the first = separates, and a pair without one is
        // a name with an empty value.
        const auto name = PercentDecode(pair.substr(0, equals), true);
        const auto value =
            PercentDecode(equals == std::string::npos ? "" : pair.substr(equals + 1), true);
        if (!name || !value) {
            reason = "the query holds a bad %-escape";
            return std::nullopt;
        }
        if (name->empty()) {
            reason = "the query holds a parameter without a name";
            return std::nullopt;
        }
        // Decoded names are compared, so "a=1&%61=2" gives a twice. Refusing it spares the caller
        // from choosing between two values.
        if (!parameters.emplace(*name, *value).second) {
            reason = "the query gives " + *name + " twice";
            return std::nullopt;
        }
        // Checked after the insertion, so 16 parameters pass and the 17th is refused.
        if (parameters.size() > kMaxQueryParameters) {
            reason =
                "the query has more than " + std::to_string(kMaxQueryParameters) + " parameters";
            return std::nullopt;
        }
    }
    return parameters;
}

}  // namespace drvhost
