#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "tools/drvhost/config/member_description.h"
#include "tools/drvhost/pages/page_reply.h"

namespace drvhost {

class HistoryReader;

using QueryParameters = std::map<std::string, std::string>;

constexpr int kDefaultSeriesPoints = 1000;
constexpr long long kDefaultAlarmRows = 100;
constexpr long long kMostAlarmRows = 1000;

// GET /api/device/ID/history?member=M&from=T&to=T[&points=N]: min, max and
// mean per bucket of one numeric member over [from, to] (seconds since the
// epoch), at most about N buckets (default 1000). A missing or malformed
// parameter, or a span of zero, less or over a year, is a 400 with its
// reason; without a history file, or for a member with no series, a 404.
PageReply HistoryApi(HistoryReader* reader, std::uint32_t dataId, const QueryParameters& query);

// GET /api/alarms?limit=N[&dataId=D]: the last N alarm changes (default 100,
// at most 1000), raised and cleared, newest first, of all devices or of one;
// each with its English label where `members` gives the alarm one.
PageReply AlarmsApi(HistoryReader* reader, const QueryParameters& query,
                    const MemberDescription& members = MemberDescription());

}  // namespace drvhost
