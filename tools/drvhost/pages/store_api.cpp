/*
 * Answers the history and alarm queries as JSON pages. Both routes check the query before they
 * look at the reader, so a bad request gets a 400 even when no history is kept, and a null reader
 * then becomes a 404. What the reader returns is copied field by field into a JSON value and
 * written by one shared function. No state is kept between calls, and a runtime error thrown while
 * reading becomes a 500 with its reason.
 */
#include "tools/drvhost/pages/store_api.h"

#include <json/json.h>

#include <optional>
#include <stdexcept>

#include "tools/common/command_line.h"
#include "tools/drvhost/report/alarm_board.h"
#include "tools/drvhost/store/history_reader.h"
#include "tools/drvhost/store/series_plan.h"

namespace drvhost {
namespace {

constexpr std::size_t kMaxMemberBytes = 256;
// 2 to the power 40: with both ends of a span between 0 and this, their difference cannot overflow
// a long long.
constexpr long long kLatestTime = 1LL << 40;  // far beyond any wall clock

// The precision setting touches only floating-point values. Times and counts are stored as
// integers first, so they are written with all their digits.
PageReply JsonPage(const Json::Value& json) {
    Json::StreamWriterBuilder builder;
    builder["indentation"] = "";
    builder["emitUTF8"] = true;
    // The plot tables keep single-precision values: seven digits are all they hold.
    builder["precision"] = 7;
    return PageReply{200, "application/json", Json::writeString(builder, json) + "\n"};
}

// Refuses any parameter a route does not take, so a misspelt one is seen.
std::optional<std::string> UnknownParameter(const QueryParameters& query,
                                            std::initializer_list<const char*> taken) {
    for (const auto& parameter : query) {
        bool known = false;
        for (const char* name : taken) known = known || parameter.first == name;
        if (!known) return "unknown parameter " + parameter.first;
    }
    return std::nullopt;
}

// An integer parameter: `fallback` when absent and one is allowed.
bool IntegerParameter(const QueryParameters& query, const std::string& name, long long low,
                      long long high, std::optional<long long> fallback, long long& value,
                      std::string& reason) {
    // The fallback is not checked against low and high, so a caller may pass a value outside the
    // range to stand for absent, as AlarmsApi does with 0.
    const auto found = query.find(name);
    if (found == query.end()) {
        if (fallback) {
            value = *fallback;
            return true;
        }
        reason = "parameter " + name + " is missing";
        return false;
    }
    // Twenty characters hold any 64-bit number with its sign; longer text, even if only
    // zero-padded, is refused before it is parsed. A parameter given with no value is refused too,
    // not replaced by the fallback.
    if (found->second.empty() || found->second.size() > 20 ||
        !tools::ParseInteger(found->second, low, high, value)) {
        reason = "parameter " + name + " needs a whole number from " + std::to_string(low) +
                 " to " + std::to_string(high);
        return false;
    }
    return true;
}

Json::Value BucketJson(const SeriesBucket& bucket) {
    Json::Value json;
    json["time"] = Json::Int64(bucket.time);
    json["min"] = bucket.min;
    json["max"] = bucket.max;
    json["mean"] = bucket.mean;
    json["count"] = Json::Int64(bucket.count);
    return json;
}

Json::Value AlarmJson(const AlarmRow& row, const MemberDescription& members) {
    Json::Value json;
    json["id"] = Json::Int64(row.id);
    json["dataId"] = row.dataId;
    json["time"] = Json::Int64(row.time);
    json["raised"] = row.raised;
    json["level"] = row.level;
    json["text"] = AlarmReport{row.level, row.a, row.b, row.c, row.d, row.raised}.Text();
    // A fixed alarm's third text is its key in the document's alarm object.
    const AlarmMeaning* meaning = members.FindAlarm(row.c);
    if (meaning != nullptr && !meaning->label.empty()) json["label"] = meaning->label;
    json["args"] = Json::arrayValue;
    // Always four entries in the order a, b, c, d, empty ones included, so a reader can rely on
    // the position.
    for (const std::string* text : {&row.a, &row.b, &row.c, &row.d}) json["args"].append(*text);
    json["seq"] = row.seq;
    return json;
}

PageReply NoHistory() {
    return PageError(404, "no history is kept: drvhost runs without --history");
}

}  // namespace

PageReply HistoryApi(HistoryReader* reader, std::uint32_t dataId, const QueryParameters& query) {
    if (auto unknown = UnknownParameter(query, {"member", "from", "to", "points"})) {
        return PageError(400, *unknown);
    }
    const auto member = query.find("member");
    if (member == query.end() || member->second.empty()) {
        return PageError(400, "parameter member is missing");
    }
    if (member->second.size() > kMaxMemberBytes)
        return PageError(400, "parameter member is too long");
    std::string reason;
    long long from = 0;
    long long to = 0;
    long long points = 0;
    // The checks stop at the first failure, so the reason names one parameter: with from and to
    // both absent it is "parameter from is missing".
    if (!IntegerParameter(query, "from", 0, kLatestTime, std::nullopt, from, reason) ||
        !IntegerParameter(query, "to", 0, kLatestTime, std::nullopt, to, reason) ||
        !IntegerParameter(query, "points", 2, kMostSeriesPoints, kDefaultSeriesPoints, points,
                          reason)) {
        return PageError(400, reason);
    }
    if (reader == nullptr) return NoHistory();
    try {
        const SeriesResult series =
            reader->Series(dataId, member->second, from, to, static_cast<int>(points));
        // No buckets can mean a quiet span or a name that was never stored. The member list is
        // read only in this case to tell them apart: a known member gets a 200 with an empty
        // array, an unknown one a 404.
        if (series.buckets.empty()) {
            bool known = false;
            for (const std::string& name : reader->Members(dataId))
                known = known || name == member->second;
            if (!known) {
                return PageError(
                    404, "device " + std::to_string(dataId) + " has no series " + member->second);
            }
        }
        Json::Value json;
        json["dataId"] = dataId;
        json["member"] = member->second;
        json["from"] = Json::Int64(from);
        json["to"] = Json::Int64(to);
        json["bucketSeconds"] = Json::Int64(series.bucketSeconds);
        // Set before the loop so that a series with no buckets still carries "points" as an empty
        // array.
        json["points"] = Json::arrayValue;
        for (const SeriesBucket& bucket : series.buckets) json["points"].append(BucketJson(bucket));
        return JsonPage(json);
    } catch (const SeriesRefused& refused) {
        // The request itself was refused, so this is a 400; failures of the reading fall to the
        // handler below as a 500.
        return PageError(400, refused.what());
    } catch (const std::runtime_error& error) {
        return PageError(500, std::string("the history cannot be read: ") + error.what());
    }
}

PageReply AlarmsApi(HistoryReader* reader, const QueryParameters& query,
                    const MemberDescription& members) {
    if (auto unknown = UnknownParameter(query, {"limit", "dataId"}))
        return PageError(400, *unknown);
    std::string reason;
    long long limit = 0;
    long long dataId = 0;
    // The upper bound for dataId is the largest 32-bit unsigned value, so the later cast loses
    // nothing.
    if (!IntegerParameter(query, "limit", 1, kMostAlarmRows, kDefaultAlarmRows, limit, reason) ||
        !IntegerParameter(query, "dataId", 1, 4294967295LL, 0, dataId, reason)) {
        return PageError(400, reason);
    }
    if (reader == nullptr) return NoHistory();
    std::optional<std::uint32_t> device;
    // Presence in the query decides the filter, not the value: without dataId the optional stays
    // empty and alarms of all devices are asked for.
    if (query.count("dataId") != 0) device = static_cast<std::uint32_t>(dataId);
    try {
        Json::Value json;
        json["alarms"] = Json::arrayValue;
        for (const AlarmRow& row : reader->RecentAlarms(static_cast<std::size_t>(limit), device)) {
            json["alarms"].append(AlarmJson(row, members));
        }
        return JsonPage(json);
    } catch (const std::runtime_error& error) {
        return PageError(500, std::string("the history cannot be read: ") + error.what());
    }
}

}  // namespace drvhost
