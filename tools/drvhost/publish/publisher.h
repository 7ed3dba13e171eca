#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "tools/drvhost/config/member_description.h"
#include "tools/drvhost/config/mqtt_settings.h"
#include "tools/drvhost/health/health_model.h"
#include "tools/drvhost/points/device_points.h"
#include "tools/drvhost/publish/deadband_filter.h"
#include "tools/drvhost/publish/discovery_config.h"
#include "tools/drvhost/publish/health_schedule.h"
#include "tools/drvhost/publish/mqtt_link.h"
#include "tools/drvhost/publish/points_payload.h"
#include "tools/drvhost/report/alarm_board.h"
#include "tools/drvhost/store/outbox.h"

namespace drvhost {

// What drvhost publishes, per device: the points of each completed cycle by
// exception, the last picture retained, the document when asked for, each
// raised or cleared alarm and the device's online state, staged on the
// polling thread into the outbox and sent by the link. The outbox rides on
// the history's transaction; set it as the store's companion.
class Publisher {
public:
    using Notify = std::function<void(const std::string&)>;

    // `members` keys the points by their ids and gives their own deadbands;
    // empty: the points go by the document's member names.
    Publisher(const MqttSettings& settings, MemberDescription members, std::uint32_t dataId,
              const std::string& historyPath, Notify notify);
    ~Publisher();
    Publisher(const Publisher&) = delete;
    Publisher& operator=(const Publisher&) = delete;

    HistoryStore::Companion& Companion() { return outbox_; }
    // Messages staged for the next commit and not yet written to the outbox.
    std::size_t Staged() const { return outbox_.Staged(); }

    // With discovery on, at start: the site's devices. A device announced
    // by an earlier run and no longer in the site gets an empty retained
    // config, written now with its row's removal. Each device's config is
    // staged with its first points.
    void Discover(const std::vector<DiscoveredDevice>& devices, std::int64_t now);
    // The names the site file gives its devices, by data id, which their
    // points messages carry beside the site's id. Set before polling.
    void SetNames(std::map<std::uint32_t, std::string> names) { names_ = std::move(names); }

    // From the device's threshold checks, when a call raised or cleared an
    // alarm: its arguments.
    void Alarm(std::uint32_t dataId, const AlarmReport& report, unsigned short seq);
    // At the device's history save: its cycle completed with these points,
    // whose members that changed are staged to be written with the record,
    // and the last picture when due. With the document topic on, `text` is
    // their document's (DocumentText, made before the store's lock; empty
    // when the device gave none), staged too.
    void Completing(const DevicePoints& points, const std::string& text);
    // Whether Completing takes the document's text: the document topic is on.
    bool TakesDocument() const { return settings_.document; }
    // After each polling cycle, with the device's state: published when it
    // changes to offline (online comes with a completed cycle).
    void CycleEnded(std::uint32_t dataId, bool online, std::int64_t now);
    // After each polling turn, before CycleEnded: the health messages due
    // for line `line` (an index in `snapshot`), its devices and the run,
    // staged retained. `snapshot` is the turn's own, taken before; without
    // `everyDevice` it holds only the line's devices and the run's message
    // waits for a turn whose snapshot has them all.
    void Health(const HealthSnapshot& snapshot, std::size_t line, std::int64_t now,
                bool everyDevice = true);
    // Whether the run's health message is due at `now`: the turn's snapshot
    // then needs every device.
    bool RunHealthDue(std::int64_t now) const { return health_.RunDue(now); }
    bool Connected() const;
    // Messages on a filter besides the status topic, and messages sent from
    // memory beside the outbox (the writes' requests and results): the
    // link's Listen and Post.
    void Listen(MqttInbox inbox) { link_->Listen(std::move(inbox)); }
    void Post(std::string topic, std::string payload) {
        link_->Post(std::move(topic), std::move(payload));
    }
    // Messages written to the outbox and not yet acknowledged by the broker.
    std::int64_t Backlog() const;
    // Messages the outbox's limits dropped over the run.
    std::int64_t DroppedTotal() const { return droppedTotal_; }
    // One line for the console: the broker's state and the backlog.
    std::string StatusLine() const;

    static std::string AlarmPayload(const AlarmReport& report, unsigned short seq);

private:
    PointsSource SourceOf(std::uint32_t dataId) const;
    void StageState(std::uint32_t dataId, bool online);
    void StageConfig(std::uint32_t dataId);
    void StagePoints(const DevicePoints& points);
    // The configs, states and last pictures again when the controller said
    // it (re)started or the link moved to another broker.
    void AnnounceAgain();
    // The first drop at once, later ones summed at most once a minute.
    void SayDropped(std::int64_t now, bool final);

    MqttSettings settings_;
    Notify notify_;
    Outbox outbox_;
    std::int64_t droppedUnsaid_ = 0;
    std::int64_t droppedTotal_ = 0;
    std::int64_t droppedSaidAt_ = 0;                   // wall seconds; 0: never
    std::map<std::uint32_t, bool> online_;             // by data id, as last published
    MemberDescription members_;                        // before filters_, which refer to it
    std::map<std::uint32_t, DeadbandFilter> filters_;  // by data id
    // By data id: when the last picture went out, and whether points have
    // been sent since.
    std::map<std::uint32_t, std::int64_t> lastAt_;
    std::map<std::uint32_t, bool> lastBehind_;
    std::map<std::uint32_t, std::string> lastPicture_;      // by data id, as last staged
    std::map<std::uint32_t, DiscoveredDevice> discovered_;  // by data id; empty: discovery off
    std::map<std::uint32_t, std::string> names_;            // by data id; none: no name given
    std::map<std::uint32_t, std::string> configs_;          // by data id, as built
    HealthSchedule health_;
    std::unique_ptr<MqttLink> link_;
};

}  // namespace drvhost
