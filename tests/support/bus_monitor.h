#pragma once

#include <cstdint>
#include <string>

#include <json/value.h>

#include "host/sp_modbus.h"
#include "tools/drvhost/line/clock.h"
#include "tools/drvhost/plugin/host_sink.h"
#include "tools/drvhost/plugin/plugin_loader.h"
#include "tools/drvhost/poll/queued_transport.h"
#include "tools/drvhost/report/event_log.h"
#include "tools/drvhost/store/store_writer.h"

namespace e2e {

// A monitor as a site gives it: its own object from the plug-in, its own
// transport and host sink writing into `log` under its data id, and, when
// given, the site's store writer that every device hands its cycles to.
struct BusMonitor {
    BusMonitor(drvhost::LoadedPlugin& plugin, const drvhost::EventLog& log, drvhost::Clock& clock,
               int slave, std::uint32_t dataId, drvhost::StoreWriter* store = nullptr)
        : log(log.ForDevice(dataId)),
          transport(this->log),
          sink(this->log, clock, store, [](const std::string&) {}),
          created(plugin.CreateDevice()),
          device(dynamic_cast<SPModbus&>(*created)) {
        device.AttachTransport(&transport);
        device.AttachHost(&sink);
        device.SetSlaveAddr(static_cast<std::uint8_t>(slave));
        device.SetDataId(dataId);
        device.InitSetting(Json::Value(Json::objectValue));
        transport.SetPortOpen(true);
    }

    drvhost::EventLog log;
    drvhost::QueuedTransport transport;
    drvhost::HostSink sink;
    drvhost::DevicePtr created;
    SPModbus& device;
};

}  // namespace e2e
