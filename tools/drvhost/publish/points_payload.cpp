/*
 * Turns a device's points into one-line JSON messages, either the points picked for a cycle or the
 * last sent value of each. Both kinds start from the same envelope of identity, seq and time, add
 * members and alarms by id, and end in one shared writer. The picked form reads its values from
 * the device's points, while the last form takes only the ids from there and the values from the
 * deadband filter. No state is kept between calls except the writer's settings.
 */
#include "tools/drvhost/publish/points_payload.h"

#include <json/writer.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>

namespace drvhost {
namespace {

// Significant digits the writer gives a number that is still a double.
constexpr int kDigits = 7;
// Whole numbers below this are written without a fraction.
constexpr double kWholeLimit = 1e15;

Json::Value NumberValue(double number) {
    // As an integer, 123456789 goes out in full; as a double, seven digits would make it
    // 1.234568e+08. The limit is tested first so that the cast stays in range, and NaN fails it
    // and remains a double.
    if (std::fabs(number) < kWholeLimit && number == std::floor(number)) {
        return Json::Int64(static_cast<long long>(number));
    }
    return number;
}

Json::Value SentValue(const SentPoint& sent) {
    return sent.numeric ? NumberValue(sent.number) : Json::Value(sent.text);
}

Json::Value Envelope(const DevicePoints& points, const PointsSource& source) {
    Json::Value payload(Json::objectValue);
    if (!source.site.empty()) payload["site"] = source.site;
    payload["dataId"] = points.dataId;
    if (!source.name.empty()) payload["name"] = source.name;
    payload["seq"] = Json::UInt64(points.seq);
    payload["time"] = Json::Int64(points.utcSeconds * 1000);
    payload["local"] = LocalTimeText(points.utcSeconds);
    return payload;
}

// The energy counters in kWh and kvarh, by their ids, and the seconds not
// integrated; left out when the device has none.
void AddEnergy(Json::Value& payload, const EnergyTotals& energy) {
    if (energy.counters.empty()) return;
    // Still null here; the first assignment by id makes it an object.
    Json::Value& counters = payload["energy"];
    for (const EnergyCounter& counter : energy.counters) {
        counters[EnergyId(counter, false)] = NumberValue(AsWritten(counter.imported / 1000));
        counters[EnergyId(counter, true)] = NumberValue(AsWritten(counter.exported / 1000));
    }
    payload["energySkippedSeconds"] = NumberValue(AsWritten(energy.skippedSeconds));
}

std::string Compact(const Json::Value& payload) {
    static const Json::StreamWriterBuilder writer = [] {
        Json::StreamWriterBuilder built;
        built["indentation"] = "";
        built["emitUTF8"] = true;
        built["precision"] = kDigits;
        return built;
    }();
    return Json::writeString(writer, payload);
}

}  // namespace

std::string LocalTimeText(std::int64_t utcSeconds) {
    const auto seconds = static_cast<std::time_t>(utcSeconds);
    std::tm local{};
    // On failure the text is empty, and the envelope still carries "local".
    if (localtime_r(&seconds, &local) == nullptr) return {};
    char text[40];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &local);
    // Zones lie within a day of UTC.
    constexpr long kDayMinutes = 1440;
    // Minutes east of UTC. The sign is printed apart from the hours, which would lose it for
    // offsets under an hour: -210 gives "-03:30", -30 gives "-00:30".
    const int offset = static_cast<int>(local.tm_gmtoff / 60 % kDayMinutes);
    const int magnitude = std::abs(offset);
    char zone[16];
    std::snprintf(zone, sizeof zone, "%c%02d:%02d", offset < 0 ? '-' : '+', magnitude / 60,
                  magnitude % 60);
    return std::string(text) + zone;
}

std::string PointsPayload(const DevicePoints& points, const PointsPick& pick,
                          const PointsSource& source) {
    Json::Value payload = Envelope(points, source);
    for (const std::size_t k : pick.points) {
        const Point& point = points.points[k];
        // Assigning creates "members", so an empty pick leaves no such key. The pick's indexes
        // must belong to these same points, as they are not checked.
        payload["members"][point.id] =
            point.numeric ? NumberValue(AsWritten(point.number)) : Json::Value(point.text);
    }
    for (const std::size_t k : pick.alarms) {
        const AlarmPoint& alarm = points.alarms[k];
        payload["alarms"][alarm.id] = alarm.active;
    }
    return Compact(payload);
}

std::string LastPayload(const DevicePoints& points, const DeadbandFilter& filter,
                        const PointsSource& source) {
    Json::Value payload = Envelope(points, source);
    for (const Point& point : points.points) {
        // Null when the filter has no sent value for this id; the member is then left out.
        const SentPoint* sent = filter.Sent(point.id);
        if (sent != nullptr) payload["members"][point.id] = SentValue(*sent);
    }
    for (const AlarmPoint& alarm : points.alarms) {
        const SentPoint* sent = filter.SentAlarm(alarm.id);
        // The filter holds an alarm's state as a number, and nonzero means active.
        if (sent != nullptr) payload["alarms"][alarm.id] = sent->number != 0;
    }
    AddEnergy(payload, points.energy);
    return Compact(payload);
}

}  // namespace drvhost
