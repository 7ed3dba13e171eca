// The device page: identity, both feeds side by side, the monitor's own
// values, breaker and surge-protector states and active alarms, polled.
"use strict";

const dataId = dataIdFromPath();
const COLUMNS = ["a", "b", "c", "total"];
const LINE_COLUMN = { ab: "a", bc: "b", ca: "c" };
const ROWS = [
  ["phase voltage", "Voltage"], ["line voltage", "Line voltage ab, bc, ca"],
  ["current", "Current"], ["active power", "Active P"],
  ["reactive power", "Reactive Q"], ["power factor", "Power factor"],
  ["frequency", "Frequency"],
];

function historyLink(member) {
  const text = formatValue(member);
  return el("a", {
    href: "/history/" + dataId + "?member=" + encodeURIComponent(member.name),
    title: member.name, "data-member": member.id || member.name,
  }, text);
}

// One feed as a table: a row per quantity, a column per phase.
function feedTable(feed, members) {
  const byQuantity = new Map();
  for (const member of members) {
    if (!byQuantity.has(member.quantity)) byQuantity.set(member.quantity, {});
    const column = LINE_COLUMN[member.phase] || member.phase || "total";
    byQuantity.get(member.quantity)[column] = member;
  }
  const rows = [];
  const known = new Set(ROWS.map(([quantity]) => quantity));
  const order = ROWS.concat([...byQuantity.keys()].filter((q) => !known.has(q)).map((q) => [q, q]));
  for (const [quantity, label] of order) {
    const cells = byQuantity.get(quantity);
    if (!cells) continue;
    rows.push(el("tr", {}, el("th", {}, label),
      ...COLUMNS.map((column) => el("td", { class: "num" },
        cells[column] ? historyLink(cells[column]) : ""))));
  }
  return el("section", { id: "feed-" + feed },
    el("h2", {}, "Feed " + feed),
    el("div", { class: "scroll" }, el("table", {},
      el("thead", {}, el("tr", {}, el("th", {}, ""),
        ...["a", "b", "c", "total"].map((c) => el("th", { class: "num" }, c)))),
      el("tbody", {}, ...rows))));
}

function nameValueRows(members) {
  return members.map((member) => el("tr", {},
    el("th", { scope: "row" }, memberLabel(member),
      member.quantity ? el("span", { class: "muted quantity" }, " " + member.quantity) : null),
    el("td", { class: "num" },
      typeof member.value === "number" ? historyLink(member) : String(member.value))));
}

// Breakers and surge protectors, feed A then B, each a labelled coloured state.
function stateRows(states) {
  return orderedStates(states).map((member) => el("tr", {},
    el("th", { scope: "row" }, member.feed ? "Feed " + member.feed : "Monitor",
      el("span", { class: "muted quantity" }, " " + (member.quantity || ""))),
    el("td", {}, stateBadge(member))));
}

function identityRows(identity, device) {
  const rows = [["Data id", identity.dataId], ["Line", device.line], ["Slave", identity.slave],
    ["Serial", identity.serial], ["Software", identity.softwareVersion],
    ["Hardware", identity.hardwareCode], ["State", stateCell(device.online)],
    ["Last cycle", formatTime(device.lastCycle)], ["Last error", device.lastError || "none"]];
  return rows.map(([name, value]) => el("tr", {}, el("th", {}, name), el("td", {}, value)));
}

function alarmRows(alarms) {
  if (!alarms.length) return [el("tr", {}, el("td", { class: "muted", colspan: 3 }, "none"))];
  return alarms.map((alarm) => el("tr", { class: "raised" },
    el("td", { class: "time" }, formatTime(alarm.since)), el("td", { class: "num" }, alarm.level),
    el("td", {}, alarm.text)));
}

function showOffline(device) {
  const banner = document.getElementById("offline");
  banner.hidden = device.valuesCurrent !== false;
  banner.textContent = "Offline. The values below are the last ones read, at " +
    formatTime(device.valuesTime) + "; they are not current.";
}

// The document's members as they are, when no member description is loaded.
function plainMembers(members) {
  return Object.entries(members).map(([name, value]) => ({ name, value }));
}

document.getElementById("title").textContent = "Device " + dataId;
document.getElementById("alarm-log").href = "/alarms?dataId=" + encodeURIComponent(dataId);

poll(async () => {
  const device = await getJson("/api/device/" + encodeURIComponent(dataId));
  showOffline(device);
  const identity = device.identity || { dataId: device.dataId, slave: device.slave };
  document.querySelector("#identity tbody").replaceChildren(...identityRows(identity, device));
  const feeds = device.feeds || {};
  document.getElementById("feeds").replaceChildren(
    ...Object.keys(feeds).sort().map((feed) => feedTable(feed, feeds[feed])));
  const monitor = device.monitor || plainMembers(device.members || {});
  document.querySelector("#monitor tbody").replaceChildren(...nameValueRows(monitor));
  document.querySelector("#states tbody").replaceChildren(...stateRows(device.states || []));
  document.querySelector("#alarms tbody").replaceChildren(...alarmRows(device.alarms || []));
});
