/*
 * Turns each device's cycle results into MQTT messages and stages them in outbox_. Staged messages
 * are written by the history store's next commit or, in Discover and the destructor, by WriteNow;
 * CycleEnded and Discover then pass the written and dropped counts to link_. Maps keyed by data id
 * remember what was last staged, both to hold back unchanged states and to stage everything
 * retained again in AnnounceAgain. Discover has to run before a device's Completing can stage its
 * discovery config, because the config is built only for devices found in discovered_.
 */
#include "tools/drvhost/publish/publisher.h"

#include <json/writer.h>

#include <memory>
#include <stdexcept>
#include <tuple>
#include <utility>
#include <vector>

#include "tools/drvhost/config/mqtt_topics.h"
#include "tools/drvhost/publish/points_payload.h"

namespace drvhost {
namespace {

constexpr std::int64_t kSayDroppedEverySeconds = 60;
// The retained last picture is a whole one, some 1.5 KB for a monitor: sent
// at most this often, it keeps a late subscriber at most this far behind
// while costing a tenth of what the points by exception cost.
constexpr std::int64_t kLastEverySeconds = 30;
const char kVersion[] = DRVHOST_VERSION;

}  // namespace

// The outbox takes the member notify_, since the parameter of nearly the same name has already
// been moved from. link_ is made in the body because it needs the computed client id and
// outbox_.Commits().
Publisher::Publisher(const MqttSettings& settings, MemberDescription members, std::uint32_t dataId,
                     const std::string& historyPath, Notify notify)
    : settings_(settings),
      notify_(std::move(notify)),
      outbox_(historyPath, OutboxLimit{settings.outboxRows, settings.outboxAgeSeconds}, notify_),
      members_(std::move(members)),
      health_(settings.prefix, settings.healthIntervalSeconds) {
    // A broker drops an existing connection when another client arrives with the same id, so the
    // default carries the data id: 7 gives "drvhost-7".
    const std::string clientId =
        settings_.clientId.empty() ? "drvhost-" + std::to_string(dataId) : settings_.clientId;
    link_ = std::make_unique<MqttLink>(
        settings_, clientId, PresenceTopic(settings_.prefix), DroppedTopic(settings_.prefix),
        historyPath, outbox_.Commits(), notify_,
        settings_.discovery ? DiscoveryStatusTopic(settings_.discoveryPrefix) : std::string());
}

Publisher::~Publisher() {
    // What waits for a history record that never came still goes out.
    if (!outbox_.WriteNow(std::time(nullptr))) {
        notify_(std::to_string(outbox_.Staged()) +
                " messages not written to the outbox: " + outbox_.LastError());
    }
    // The final flag skips the one-minute wait, so drops not yet reported are said before the
    // object goes.
    SayDropped(std::time(nullptr), true);
    // The link goes while outbox_ and notify_, which it was built with, still exist.
    link_.reset();
}

std::string Publisher::AlarmPayload(const AlarmReport& report, unsigned short seq) {
    Json::Value alarm(Json::objectValue);
    alarm["level"] = report.level;
    alarm["a"] = report.a;
    alarm["b"] = report.b;
    alarm["c"] = report.c;
    alarm["d"] = report.d;
    alarm["active"] = report.active;
    alarm["seq"] = seq;
    Json::StreamWriterBuilder writer;
    writer["indentation"] = "";
    writer["emitUTF8"] = true;
    return Json::writeString(writer, alarm);
}

// Staged without the retain flag: an alarm is an event, and a subscriber arriving later must not
// take an old one for new.
void Publisher::Alarm(std::uint32_t dataId, const AlarmReport& report, unsigned short seq) {
    outbox_.Stage({0, TopicOf(settings_.prefix, dataId, DeviceTopic::Alarm),
                   AlarmPayload(report, seq), settings_.qos, false});
}

void Publisher::StageState(std::uint32_t dataId, bool online) {
    const auto known = online_.find(dataId);
    // A device not yet in online_ always passes, so its first state is staged whether online or
    // offline.
    if (known != online_.end() && known->second == online) return;
    online_[dataId] = online;
    outbox_.Stage({0, TopicOf(settings_.prefix, dataId, DeviceTopic::State),
                   online ? "online" : "offline", settings_.qos, true});
}

PointsSource Publisher::SourceOf(std::uint32_t dataId) const {
    const auto name = names_.find(dataId);
    return {settings_.site, name != names_.end() ? name->second : std::string()};
}

void Publisher::Discover(const std::vector<DiscoveredDevice>& devices, std::int64_t now) {
    // Filled before the comparison below, which treats an announced device missing from
    // discovered_ as gone from the site.
    for (const DiscoveredDevice& device : devices) discovered_[device.dataId] = device;
    std::map<std::uint32_t, std::string> announced;
    try {
        announced = outbox_.Announced();
    } catch (const std::runtime_error& error) {
        // After a failed read `announced` stays empty: nothing is withdrawn in this run, while the
        // devices in discovered_ still get their configs.
        notify_("cannot read the announced devices: " + std::string(error.what()));
    }
    std::size_t withdrawn = 0;
    std::size_t moved = 0;
    for (const auto& [dataId, topic] : announced) {
        const bool inSite = discovered_.count(dataId) != 0;
        // A device still in the site under another discovery prefix loses
        // its old config; the new one goes with its first points.
        if (inSite &&
            topic == DiscoveryConfigTopic(settings_.discoveryPrefix, settings_.site, dataId))
            continue;
        // An empty retained payload makes the broker forget the retained config. The announced row
        // is emptied along with it, so the next start does not withdraw the same topic again.
        outbox_.Stage({0, topic, "", settings_.qos, true});
        outbox_.StageAnnounced(dataId, "");
        ++(inSite ? moved : withdrawn);
    }
    if (withdrawn != 0) {
        notify_("discovery: withdrawing " + std::to_string(withdrawn) +
                (withdrawn == 1 ? " device" : " devices") + " no longer in the site");
    }
    if (moved != 0) {
        notify_("discovery: emptying the old config of " + std::to_string(moved) +
                (moved == 1 ? " device" : " devices") + " now under " + settings_.discoveryPrefix);
    }
    if (withdrawn + moved == 0) return;
    // Written at once rather than left for the next history commit.
    if (!outbox_.WriteNow(now)) {
        notify_("outbox not written yet: " + outbox_.LastError() +
                "; the messages wait to be written with the next ones");
    }
    link_->Added(outbox_.TakeWritten(), outbox_.TakeDropped());
}

// Needs an entry in configs_, as at() throws without one. The topic is recorded beside the message
// so that a later run's Discover can empty it if the device leaves the site or the prefix changes.
void Publisher::StageConfig(std::uint32_t dataId) {
    const std::string topic =
        DiscoveryConfigTopic(settings_.discoveryPrefix, settings_.site, dataId);
    outbox_.Stage({0, topic, configs_.at(dataId), settings_.qos, true});
    outbox_.StageAnnounced(dataId, topic);
}

void Publisher::AnnounceAgain() {
    // Only devices whose config is already built are covered; the others get theirs from
    // Completing. The states below are staged directly because StageState would hold them back as
    // unchanged.
    for (const auto& config : configs_) StageConfig(config.first);
    // A broker taken over from another holds none of the retained states
    // either: without them a controller shows every device unavailable
    // until its state next changes.
    for (const auto& [dataId, online] : online_) {
        outbox_.Stage({0, TopicOf(settings_.prefix, dataId, DeviceTopic::State),
                       online ? "online" : "offline", settings_.qos, true});
    }
    // Nor the last pictures, which a subscriber there starts from.
    for (const auto& [dataId, last] : lastPicture_) {
        outbox_.Stage(
            {0, TopicOf(settings_.prefix, dataId, DeviceTopic::Last), last, settings_.qos, true});
    }
}

// Stages in a fixed order: online state, discovery config if still owed, points, then the
// document.
void Publisher::Completing(const DevicePoints& points, const std::string& text) {
    const std::uint32_t dataId = points.dataId;
    StageState(dataId, true);
    const auto device = discovered_.find(dataId);
    if (device != discovered_.end() && configs_.count(dataId) == 0) {
        // Built once, from the first points: the identity words are there.
        std::string config = DiscoveryConfig(members_, points, device->second, settings_, kVersion);
        // An empty config is not stored, so the next completed cycle tries again with its own
        // points.
        if (!config.empty()) {
            configs_[dataId] = std::move(config);
            StageConfig(dataId);
        }
    }
    StagePoints(points);
    if (text.empty() || !settings_.document) return;
    outbox_.Stage(
        {0, TopicOf(settings_.prefix, dataId, DeviceTopic::Document), text, settings_.qos, false});
}

void Publisher::StagePoints(const DevicePoints& points) {
    const std::uint32_t dataId = points.dataId;
    auto filter = filters_.find(dataId);
    if (filter == filters_.end()) {
        // Built in place on the device's first points and then kept. It refers to members_, which
        // therefore must not be replaced while filters exist.
        filter = filters_
                     .emplace(std::piecewise_construct, std::forward_as_tuple(dataId),
                              std::forward_as_tuple(members_, settings_.deadbandPercent,
                                                    settings_.heartbeatSeconds))
                     .first;
    }
    const PointsPick pick = filter->second.Pick(points);
    if (!pick.Empty()) {
        outbox_.Stage({0, TopicOf(settings_.prefix, dataId, DeviceTopic::Points),
                       PointsPayload(points, pick, SourceOf(points.dataId)), settings_.qos, false});
        // The retained picture now lags behind the points. The flag stays set until a picture is
        // staged, so a change that falls between two pictures is still caught up by a later cycle
        // that picks nothing.
        lastBehind_[dataId] = true;
    }
    const auto sentAt = lastAt_.find(dataId);
    const bool first = sentAt == lastAt_.end();
    const std::int64_t now = points.utcSeconds;
    // A clock set back sends it at once rather than holding it.
    const bool due = first || now - sentAt->second >= kLastEverySeconds || now < sentAt->second;
    if (!lastBehind_[dataId] || !due) return;
    // A reference into lastPicture_, so the text staged here is also the one AnnounceAgain
    // repeats.
    std::string& last = lastPicture_[dataId];
    last = LastPayload(points, filter->second, SourceOf(points.dataId));
    outbox_.Stage(
        {0, TopicOf(settings_.prefix, dataId, DeviceTopic::Last), last, settings_.qos, true});
    lastAt_[dataId] = now;
    lastBehind_[dataId] = false;
}

void Publisher::CycleEnded(std::uint32_t dataId, bool online, std::int64_t now) {
    // Only offline is handled here; a true `online` stages nothing, since Completing has already
    // staged that state.
    if (!online) StageState(dataId, false);
    if (link_->TakeStatusOnline()) AnnounceAgain();
    // Staged messages, with a record or without (a failed cycle, alarms),
    // go with the store writer's next commit, which counts them written.
    const std::int64_t dropped = outbox_.TakeDropped();
    link_->Added(outbox_.TakeWritten(), dropped);
    droppedUnsaid_ += dropped;
    droppedTotal_ += dropped;
    SayDropped(now, false);
}

void Publisher::Health(const HealthSnapshot& snapshot, std::size_t line, std::int64_t now,
                       bool everyDevice) {
    // The messages are retained, so a late subscriber sees the latest health without waiting for
    // the next interval.
    for (HealthMessage& message : health_.Due(snapshot, line, now, everyDevice)) {
        outbox_.Stage(
            {0, std::move(message.topic), std::move(message.payload), settings_.qos, true});
    }
}

// Adds new drops to both counters, but only droppedUnsaid_ is reset once said; droppedTotal_
// covers the run. If a first drop is said at 1000, drops at 1030 are held and said with any others
// from 1060 on.
void Publisher::SayDropped(std::int64_t now, bool final) {
    const std::int64_t taken = outbox_.TakeDropped();
    droppedUnsaid_ += taken;
    droppedTotal_ += taken;
    // With nothing to say the time is left alone, so a first drop after a quiet minute is reported
    // at once.
    if (droppedUnsaid_ == 0) return;
    if (!final && droppedSaidAt_ != 0 && now - droppedSaidAt_ < kSayDroppedEverySeconds) return;
    const std::int64_t dropped = droppedUnsaid_;
    droppedUnsaid_ = 0;
    droppedSaidAt_ = now;
    notify_("outbox limit: dropped the " + std::to_string(dropped) + " oldest " +
            (dropped == 1 ? "message" : "messages") + " (counted on " +
            DroppedTopic(settings_.prefix) + ")");
}

bool Publisher::Connected() const {
    return link_->Connected();
}

std::int64_t Publisher::Backlog() const {
    return link_->Backlog();
}

// Brings its own newline, unlike the texts passed to notify_.
std::string Publisher::StatusLine() const {
    return std::string("  broker ") + settings_.Url() + ": " +
           (link_->Connected() ? "connected" : "not connected") + ", backlog " +
           std::to_string(link_->Backlog()) + "\n";
}

}  // namespace drvhost
