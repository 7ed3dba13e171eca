/*
 * Builds answers and audit rows as jsoncpp value trees and prints them through one compact writer,
 * with members sorted by name whatever order they are set in.
 */
#include "tools/drvhost/writes/write_answer_json.h"

#include <json/value.h>
#include <json/writer.h>

namespace drvhost {
namespace {

std::string Compact(const Json::Value& json) {
    Json::StreamWriterBuilder builder;
    builder["indentation"] = "";
    builder["emitUTF8"] = true;
    return Json::writeString(builder, json);
}

}  // namespace

// The device is not among the members; AuditJson does give it.
std::string WriteAnswerJson(const WriteAnswer& answer) {
    Json::Value json(Json::objectValue);
    json["id"] = answer.id;
    json["outcome"] = answer.outcome;
    json["reason"] = answer.reason;
    json["time"] = Json::Int64(answer.timeMs);
    return Compact(json);
}

std::string AuditJson(const std::vector<AuditRow>& rows) {
    Json::Value list(Json::arrayValue);
    for (const AuditRow& row : rows) {
        Json::Value json(Json::objectValue);
        json["time"] = Json::Int64(row.timeMs);
        json["id"] = row.id;
        json["channel"] = row.channel;
        json["user"] = row.user;
        json["device"] = row.device;
        json["register"] = row.reg;
        // Typed as an array from the start, so a row without values gives [] and not null.
        Json::Value values(Json::arrayValue);
        for (const std::uint16_t value : row.values) values.append(value);
        json["values"] = values;
        json["outcome"] = row.outcome;
        json["reason"] = row.reason;
        list.append(json);
    }
    Json::Value root(Json::objectValue);
    root["writes"] = list;
    return Compact(root);
}

}  // namespace drvhost
