// The site page, an operator's board: the alarms raised now first, then a
// tile per device (state, age of its last cycle, each feed's voltage, current
// and power per phase, breakers and surge protectors) and per line (port
// state, wire busy share), polled without a reload.
"use strict";

// The board is what an operator watches for a breaker or a slave gone: a
// second between looks keeps it within a cycle of the API.
const BOARD_POLL_MS = 1000;
const FEED_QUANTITIES = [["phase voltage", "U"], ["current", "I"], ["active power", "P"]];
const PHASES = ["a", "b", "c", "total"];

function deviceLink(dataId) {
  return el("a", { href: "/device/" + dataId }, "device " + dataId);
}

// Every alarm raised now, newest first, with its device.
function activeAlarms(devices) {
  const all = [];
  for (const device of devices) {
    for (const alarm of device.alarms || []) all.push({ ...alarm, dataId: device.dataId });
  }
  return all.sort((x, y) => y.since - x.since);
}

function showAlarms(site) {
  const alarms = activeAlarms(site.devices);
  const summary = document.getElementById("alarm-summary");
  const section = document.getElementById("alarms-now");
  section.dataset.count = String(alarms.length);
  section.classList.toggle("has-alarms", alarms.length > 0);
  if (!alarms.length) {
    summary.className = "calm";
    summary.textContent = "No alarm raised now.";
  } else {
    const newest = alarms[0];
    summary.className = "alarm-summary";
    summary.replaceChildren(el("strong", {}, alarms.length + (alarms.length === 1 ? " alarm" :
      " alarms") + " raised now."), " Newest: ", alarmText(newest), " on ", deviceLink(newest.dataId),
    ", since " + formatTime(newest.since) + " (" + formatAge(site.time - newest.since) + " ago).");
  }
  replaceKeepingFocus(document.getElementById("alarm-list"), alarms.map((alarm) =>
    el("li", { "data-id": alarm.dataId, class: "level-" + alarm.level },
      alarmText(alarm), " ",
      el("span", { class: "muted" }, "level " + alarm.level + ", "), deviceLink(alarm.dataId),
      el("span", { class: "muted" }, ", since " + formatTime(alarm.since)))));
}

// A feed's voltage, current and power per phase as a small table.
function feedTable(feed, members) {
  const cell = {};
  for (const member of members) cell[member.quantity + "/" + (member.phase || "")] = member;
  const rows = PHASES.filter((phase) => FEED_QUANTITIES.some(([q]) => cell[q + "/" + phase]))
    .map((phase) => el("tr", {}, el("th", { scope: "row" }, phase === "total" ? "sum" : phase),
      ...FEED_QUANTITIES.map(([q]) => {
        const member = cell[q + "/" + phase];
        return el("td", { class: "num", "data-member": member ? member.id : null },
          member ? formatValue(member) : "");
      })));
  if (!rows.length) return null;
  return el("div", { class: "feed-box" }, el("table", { class: "feed", "data-feed": feed },
    el("caption", {}, "Feed " + feed),
    el("thead", {}, el("tr", {}, el("th", { scope: "col" }, "phase"),
      ...FEED_QUANTITIES.map(([, label]) => el("th", { scope: "col", class: "num" }, label)))),
    el("tbody", {}, ...rows)));
}


function deviceTile(state, detail, now) {
  const online = state.online;
  const age = state.lastCycle ? formatAge(now - state.lastCycle) + " ago" : "no cycle yet";
  const tile = el("article", { class: "tile device " + (online ? "is-online" : "is-offline"),
    "data-id": state.dataId, "data-online": String(online) },
  el("h3", {}, el("a", { href: "/device/" + state.dataId }, deviceTitle(state)), " ",
    el("span", { class: online ? "online" : "offline" }, online ? "online" : "offline")),
  el("p", { class: "muted small" }, "slave " + state.slave + " on " + (state.lineName || state.line) +
    ", last cycle " + age));
  // What drvhost warns of in the device's setup, such as a missing signal map.
  if (state.warning) tile.append(el("p", { class: "warning" }, state.warning));
  if (!online && state.lastError) tile.append(el("p", { class: "bad small" }, state.lastError));
  if (detail) {
    if (detail.valuesCurrent === false && detail.valuesTime) {
      tile.append(el("p", { class: "bad small" },
        "values of " + formatTime(detail.valuesTime) + ", not current"));
    }
    const feeds = detail.feeds || {};
    const tables = Object.keys(feeds).sort().map((feed) => feedTable(feed, feeds[feed]));
    tile.append(el("div", { class: "feed-tables" + (detail.valuesCurrent ? "" : " stale") },
      ...tables));
    const states = orderedStates(detail.states || []);
    if (states.length) tile.append(el("div", { class: "states" }, ...states.map(stateBadge)));
  }
  return tile;
}

function lineTile(line) {
  const open = line.portOpen !== false;
  const busy = typeof line.wireBusyShare === "number" ?
    Math.min(100, 100 * line.wireBusyShare).toFixed(1) + " %" : "not known yet";
  return el("article", { class: "tile line " + (open ? "is-online" : "is-offline"),
    "data-port": line.port, "data-open": String(open) },
  el("h3", {}, line.name || line.port, " ",
    el("span", { class: open ? "online" : "offline" }, open ? "port open" : "port not open")),
  open ? null : el("p", { class: "bad small port-fault" }, line.portFault || "no reason given"),
  el("dl", { class: "figures" },
    el("dt", {}, "wire busy"), el("dd", {}, busy),
    el("dt", {}, "exchanges"), el("dd", {}, line.exchanges),
    el("dt", {}, "failed"), el("dd", {}, line.failedExchanges),
    el("dt", {}, "retries"), el("dd", {}, line.retries),
    el("dt", {}, "stray frames"), el("dd", {}, line.strayFrames)));
}

poll(async () => {
  const site = await getJson("/api/site");
  document.title = "Site " + site.site + " - drvhost";
  document.querySelector("header h1").textContent = "drvhost: " + site.site;
  // A device's values: a failed read leaves its tile with its state only.
  const details = await Promise.all(site.devices.map((device) =>
    getJson("/api/device/" + device.dataId).catch(() => null)));
  showAlarms(site);
  replaceKeepingFocus(document.getElementById("devices"),
    site.devices.map((device, k) => deviceTile(device, details[k], site.time)));
  replaceKeepingFocus(document.getElementById("lines"), site.lines.map(lineTile));
}, BOARD_POLL_MS);
