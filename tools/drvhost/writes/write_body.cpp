/*
 * Turns the JSON text of a write request into a WriteAsk, or into a reason why it cannot be one.
 * ReadWriteBody checks the size first, has ParseObject parse strictly, reads the id, and only then
 * lets CheckedBody go through the other keys, so that a refusal for a bad register or value still
 * carries the id. An empty reason means success throughout, and the request is handed over only
 * then.
 */
#include "tools/drvhost/writes/write_body.h"

#include <json/reader.h>
#include <json/value.h>

#include <algorithm>
#include <memory>
#include <set>

namespace drvhost {
namespace {

// Both limits are also spelt out in the refusal texts below, which have to change with them.
constexpr std::size_t kIdLimit = 64;
constexpr std::size_t kValuesLimit = 123;
// Epoch milliseconds that a double still holds exactly.
constexpr std::int64_t kTimeLimit = (std::int64_t{1} << 53) - 1;

// Counts bytes, not characters. Bytes of a multi-byte UTF-8 character lie outside the range, so
// such a text fails.
bool PrintableId(const std::string& text) {
    return !text.empty() && text.size() <= kIdLimit &&
           std::all_of(text.begin(), text.end(), [](char c) { return c >= 0x20 && c <= 0x7E; });
}

// A JSON number written without a fraction or exponent: 4245.0 is refused,
// so that a value is never rounded to a register word.
bool WholeNumber(const Json::Value& value) {
    return value.type() == Json::intValue || value.type() == Json::uintValue;
}

// The isInt64 test comes before asInt64, which throws on a number that does not fit. `out` is set
// even when the range check fails, so callers use it only after true: 65536 against a high of
// 65535 is stored and then refused.
bool WordOf(const Json::Value& value, std::int64_t low, std::int64_t high, std::int64_t& out) {
    if (!WholeNumber(value) || !value.isInt64()) return false;
    out = value.asInt64();
    return out >= low && out <= high;
}

std::optional<Json::Value> ParseObject(const std::string& body, std::string& reason) {
    Json::CharReaderBuilder builder;
    Json::CharReaderBuilder::strictMode(&builder.settings_);
    // Set after strictMode, which fills the same settings and would overwrite it.
    builder["stackLimit"] = 8;
    const std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    Json::Value root;
    std::string errors;
    // jsoncpp throws rather than fails when the nesting passes the stack
    // limit; a body nested that deep is refused like any other bad one.
    bool read = false;
    try {
        read = reader->parse(body.data(), body.data() + body.size(), &root, &errors);
    } catch (const Json::Exception&) {
        read = false;
    }
    if (!read) {
        reason = "the body is not one JSON object";
        return std::nullopt;
    }
    // Strict parsing still takes an array as the root, and looking up a key by name in one would
    // throw later.
    if (!root.isObject()) {
        reason = "the body is not one JSON object";
        return std::nullopt;
    }
    return root;
}

// Returns the reason for a refusal, or an empty string when all is well. `ask` may be half filled
// after a refusal.
std::string CheckedBody(const Json::Value& root, WriteAsk& ask) {
    static const std::set<std::string> kKeys = {"id",     "register", "values",
                                                "select", "operate",  "time"};
    // Unknown keys are looked for first, so a body with "value" is told about that key and not
    // that values is missing.
    for (const std::string& key : root.getMemberNames()) {
        if (kKeys.count(key) != 0) continue;
        // Named only when it is short plain text, which a reason can carry.
        if (key.size() > 32 || !PrintableId(key)) return "the body has a key that is not taken";
        return "the body has a key that is not taken: " + key;
    }
    // On a const value, a missing key reads as null and is not added. A key given as null
    // therefore counts as missing too.
    const Json::Value& reg = root["register"];
    std::int64_t number = 0;
    if (reg.isNull()) return "register is missing";
    if (!WordOf(reg, 0, 65535, number)) return "register needs a whole number from 0 to 65535";
    ask.reg = static_cast<int>(number);
    const Json::Value& values = root["values"];
    if (values.isNull()) return "values is missing";
    if (!values.isArray() || values.empty() || values.size() > kValuesLimit) {
        return "values needs a list of 1 to 123 words";
    }
    for (const Json::Value& value : values) {
        if (!WordOf(value, 0, 65535, number)) {
            return "values needs whole numbers from 0 to 65535";
        }
        ask.values.push_back(static_cast<std::uint16_t>(number));
    }
    for (const char* flag : {"select", "operate"}) {
        const Json::Value& value = root[flag];
        if (value.isNull()) continue;
        if (!value.isBool()) return std::string(flag) + " needs true or false";
    }
    // A flag left out is null here, which asBool turns into false; the loop above has refused
    // everything else that is not a boolean.
    ask.select = root["select"].asBool();
    ask.operate = root["operate"].asBool();
    if (ask.select && ask.operate) return "select and operate are two requests, not one";
    const Json::Value& time = root["time"];
    if (!time.isNull()) {
        if (!WordOf(time, 0, kTimeLimit, number)) {
            return "time needs whole epoch milliseconds";
        }
        ask.timeMs = number;
    }
    return {};
}

}  // namespace

WriteBodyReading ReadWriteBody(const std::string& body) {
    WriteBodyReading reading;
    // Checked before parsing, so an oversized body costs no parsing work.
    if (body.size() > kWriteBodyLimit) {
        reading.reason = "the body is longer than " + std::to_string(kWriteBodyLimit) + " bytes";
        return reading;
    }
    const std::optional<Json::Value> root = ParseObject(body, reading.reason);
    if (!root) return reading;
    const Json::Value& id = (*root)["id"];
    if (id.isNull()) {
        reading.reason = "id is missing";
        return reading;
    }
    if (!id.isString() || !PrintableId(id.asString())) {
        reading.reason = "id needs 1 to 64 printable ASCII characters";
        return reading;
    }
    reading.id = id.asString();
    WriteAsk ask;
    ask.id = reading.id;
    reading.reason = CheckedBody(*root, ask);
    // Exactly one of `ask` and `reason` is filled from here on.
    if (reading.reason.empty()) reading.ask = std::move(ask);
    return reading;
}

WriteAnswer RefusedAnswer(const std::string& id, const std::string& device,
                          const std::string& reason, std::int64_t timeMs) {
    WriteAnswer answer;
    answer.id = id;
    answer.device = device;
    answer.outcome = "refused";
    answer.reason = reason;
    answer.timeMs = timeMs;
    return answer;
}

}  // namespace drvhost
