/*
 * Reads the site file's rules for register writes into a list of allowed ranges. ReadWriteSettings
 * checks the outer map and passes each item of "allow" to ReadEntry, which resolves the device,
 * then the register block, then the limits of each word. The order matters, because the limits are
 * sized by the count read before them. The first fault throws, so no partly read list reaches the
 * caller.
 */
#include "tools/drvhost/config/write_settings.h"

#include "tools/common/command_line.h"
#include "tools/drvhost/config/site_fields.h"

namespace drvhost {
namespace {

constexpr int kMaxBlock = 123;
constexpr long long kLastRegister = 65535;

// A missing key reads as false. The text must match exactly, so "yes" and "True" are refused.
bool ReadFlag(const SiteFields& fields, const char* key) {
    const std::string text = fields.Scalar(key).value_or("false");
    if (text != "true" && text != "false") fields.Fail(key, text + " is not true or false");
    return text == "true";
}

// The device an entry names: a device's name, else its data id.
std::uint32_t EntryDevice(const SiteFields& fields,
                          const std::map<std::string, std::uint32_t>& names,
                          const std::map<std::uint32_t, std::uint32_t>& dataIds) {
    const std::string device = fields.Required("device");
    // Names are looked up before data ids, so a device named "12" wins over another whose data id
    // is 12.
    const auto named = names.find(device);
    if (named != names.end()) return named->second;
    long long dataId = 0;
    // The upper bound is the largest 32-bit value, which keeps the cast below from cutting the
    // number.
    if (tools::ParseInteger(device, 1, 4294967295LL, dataId)) {
        const auto found = dataIds.find(static_cast<std::uint32_t>(dataId));
        if (found != dataIds.end()) return found->second;
    }
    fields.Fail("device", "\"" + tools::VisibleText(device) +
                              "\" names no device of the site (a device's name or data id)");
}

// One bound a word: a single number for every word, or a list of `count`.
std::vector<std::uint16_t> Bounds(const SiteFields& fields, const char* key, int count) {
    if (!fields.Has(key)) fields.Fail(key, "is missing: each entry gives min and max");
    const YAML::Node value = fields.Value(key);
    std::vector<std::string> texts;
    if (value.IsSequence()) {
        // A list must match the count exactly, even when it holds a single bound.
        if (static_cast<int>(value.size()) != count) {
            fields.Fail(key, "gives " + std::to_string(value.size()) + " bounds for " +
                                 std::to_string(count) + " registers");
        }
        for (const YAML::Node& item : value) {
            if (!item.IsScalar()) fields.Fail(key, "each bound must be a number");
            texts.push_back(item.Scalar());
        }
    } else {
        // A single number is repeated for each register: count 3 with max 100 gives 100, 100, 100.
        // A value that is not a scalar and yields no text becomes an empty string, which the parse
        // below refuses.
        texts.assign(static_cast<std::size_t>(count), fields.Scalar(key).value_or(""));
    }
    std::vector<std::uint16_t> bounds;
    for (const std::string& text : texts) {
        long long bound = 0;
        if (!tools::ParseInteger(text, 0, 65535, bound)) {
            fields.Fail(key, tools::VisibleText(text) + " is not a whole number from 0 to 65535");
        }
        bounds.push_back(static_cast<std::uint16_t>(bound));
    }
    return bounds;
}

WriteAllow ReadEntry(const YAML::Node& node, const std::string& file,
                     const std::map<std::string, std::uint32_t>& names,
                     const std::map<std::uint32_t, std::uint32_t>& dataIds) {
    if (!node.IsMap())
        ThrowSiteError(file, FileLine(node), "each entry of \"allow\" must be a map");
    const SiteFields fields(node, file, "allow entry",
                            {"device", "register", "count", "min", "max", "confirm"});
    WriteAllow entry;
    entry.fileLine = fields.MapLine();
    entry.dataId = EntryDevice(fields, names, dataIds);
    entry.reg = static_cast<int>(fields.RequiredInteger("register", 0, kLastRegister));
    entry.count = static_cast<int>(fields.Integer("count", 1, kMaxBlock, 1));
    // The last register is reg + count - 1: 6 registers from 65530 end at 65535 and pass, 7 would
    // reach 65536 and fail.
    if (entry.reg + entry.count - 1 > kLastRegister) {
        fields.Fail("count", std::to_string(entry.count) + " registers from " +
                                 std::to_string(entry.reg) + " pass register 65535");
    }
    entry.min = Bounds(fields, "min", entry.count);
    entry.max = Bounds(fields, "max", entry.count);
    // Both lists hold `count` bounds, so one index serves both. Equal bounds are accepted and pin
    // the register to one value. With register 100, min 5 and max 9, 3, the second word fails and
    // is reported as register 101.
    for (std::size_t k = 0; k < entry.min.size(); ++k) {
        if (entry.min[k] > entry.max[k]) {
            fields.Fail("max", std::to_string(entry.max[k]) + " is less than min (" +
                                   std::to_string(entry.min[k]) + ") for register " +
                                   std::to_string(entry.reg + static_cast<int>(k)));
        }
    }
    entry.confirm = ReadFlag(fields, "confirm");
    return entry;
}

}  // namespace

WriteSettings ReadWriteSettings(const YAML::Node& node, const std::string& file,
                                const std::map<std::string, std::uint32_t>& names,
                                const std::map<std::uint32_t, std::uint32_t>& dataIds) {
    if (!node.IsMap()) {
        ThrowSiteError(file, FileLine(node), "\"writes\" must be a map with broker and allow");
    }
    const SiteFields fields(node, file, "writes", {"broker", "allow"});
    WriteSettings settings;
    // Set before the early returns, so a map without "allow" still counts as given, though it
    // permits no writes.
    settings.given = true;
    settings.broker = ReadFlag(fields, "broker");
    if (!fields.Has("allow")) return settings;
    const YAML::Node allow = fields.Value("allow");
    // A key "allow:" with nothing after it is null in YAML and means the same as leaving it out,
    // while a scalar or a map is an error.
    if (allow.IsNull()) return settings;
    if (!allow.IsSequence()) fields.Fail("allow", "needs a list of entries");
    for (const YAML::Node& entry : allow) {
        settings.allow.push_back(ReadEntry(entry, file, names, dataIds));
    }
    return settings;
}

}  // namespace drvhost
