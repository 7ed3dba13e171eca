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
    title: member.label ? member.label + " (" + member.name + ")" : member.name,
    "data-member": member.id || member.name,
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
    trends.get(feed) || null,
    el("div", { class: "scroll" }, el("table", {},
      el("thead", {}, el("tr", {}, el("th", {}, ""),
        ...["a", "b", "c", "total"].map((c) => el("th", { class: "num" }, c)))),
      el("tbody", {}, ...rows))));
}

function nameValueRows(members) {
  return members.map((member) => el("tr", {},
    el("th", { scope: "row" }, memberLabel(member),
      member.label ? " " : null, deviceText(member.name, member.label),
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
  const rows = [["Data id", identity.dataId], ["Line", device.lineName || device.line],
    ["Slave", identity.slave],
    ["Serial", identity.serial], ["Software", identity.softwareVersion],
    ["Hardware", identity.hardwareCode], ["State", stateCell(device.online)],
    ["Last cycle", formatTime(device.lastCycle)], ["Last error", device.lastError || "none"]];
  return rows.map(([name, value]) => el("tr", {}, el("th", {}, name), el("td", {}, value)));
}

function alarmRows(alarms) {
  if (!alarms.length) return [el("tr", {}, el("td", { class: "muted", colspan: 3 }, "none"))];
  return alarms.map((alarm) => el("tr", { class: "raised" },
    el("td", { class: "time" }, formatTime(alarm.since)), el("td", { class: "num" }, alarm.level),
    el("td", {}, alarmText(alarm))));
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

// The last hour of each feed's voltage and current, as small trends above its
// table; read once a minute, as the history's minutes come.
const TREND_MS = 60000;
const TREND_QUANTITIES = [["phase voltage", "U"], ["current", "I"]];
const PHASE_COLOURS = { a: "#b35c00", b: "#263238", c: "#1565c0" };
const trends = new Map();  // feed -> its trends' node, kept across the value updates

function sparkline(label, unit, lines) {
  const width = 160;
  const height = 40;
  const all = lines.flatMap((line) => line.points);
  const svgNs = "http://www.w3.org/2000/svg";
  const figure = el("figure", { class: "trend" });
  if (!all.length) {
    figure.append(el("figcaption", {}, label + ": nothing stored in the last hour"));
    return figure;
  }
  const t0 = Math.min(...all.map((p) => p.time));
  const t1 = Math.max(...all.map((p) => p.time));
  const low = Math.min(...all.map((p) => p.mean));
  const high = Math.max(...all.map((p) => p.mean));
  const x = (time) => (t1 > t0 ? (time - t0) / (t1 - t0) : 1) * (width - 4) + 2;
  const y = (value) => height - 2 - (high > low ? (value - low) / (high - low) : 0.5) * (height - 4);
  const svg = document.createElementNS(svgNs, "svg");
  svg.setAttribute("viewBox", `0 0 ${width} ${height}`);
  svg.setAttribute("width", String(width));
  svg.setAttribute("height", String(height));
  svg.setAttribute("aria-hidden", "true");
  for (const line of lines.filter((l) => l.points.length)) {
    const shape = document.createElementNS(svgNs, line.points.length > 1 ? "polyline" : "circle");
    if (line.points.length > 1) {
      shape.setAttribute("points", line.points.map((p) => x(p.time) + "," + y(p.mean)).join(" "));
      shape.setAttribute("fill", "none");
      shape.setAttribute("stroke-width", "1.5");
    } else {
      shape.setAttribute("cx", String(x(line.points[0].time)));
      shape.setAttribute("cy", String(y(line.points[0].mean)));
      shape.setAttribute("r", "2");
      shape.setAttribute("fill", PHASE_COLOURS[line.phase]);
    }
    shape.setAttribute("stroke", PHASE_COLOURS[line.phase]);
    svg.append(shape);
  }
  figure.append(svg, el("figcaption", {}, `${label} a, b, c: ${low.toFixed(1)} to ${high.toFixed(1)} ${unit}`));
  return figure;
}

async function updateTrends(feeds) {
  const to = Math.floor(Date.now() / 1000);
  for (const feed of Object.keys(feeds)) {
    const figures = [];
    for (const [quantity, label] of TREND_QUANTITIES) {
      const members = feeds[feed].filter((m) => m.quantity === quantity && PHASE_COLOURS[m.phase]);
      if (!members.length) continue;
      const lines = await Promise.all(members.map(async (m) => {
        const series = await getJson("/api/device/" + encodeURIComponent(dataId) + "/history?member=" +
          encodeURIComponent(m.name) + "&from=" + (to - 3600) + "&to=" + to + "&points=60")
          .catch(() => ({ points: [] }));  // a member with no series yet
        return { phase: m.phase, points: series.points };
      }));
      figures.push(sparkline(label, members[0].unit || "", lines));
    }
    if (figures.length) {
      trends.set(feed, el("div", { class: "trends", "data-feed": feed },
        el("p", { class: "muted small" }, "Last hour"), ...figures));
    }
  }
}

let lastFeeds = null;
async function trendLoop() {
  if (lastFeeds) {
    // Without a history file the trends stay away; a fault of the page's own is said.
    await updateTrends(lastFeeds).catch((error) => setStatus("trends: " + error.message));
  }
  setTimeout(trendLoop, lastFeeds ? TREND_MS : 2000);
}

document.getElementById("title").textContent = "Device " + dataId;
document.getElementById("alarm-log").href = "/alarms?dataId=" + encodeURIComponent(dataId);

poll(async () => {
  const device = await getJson("/api/device/" + encodeURIComponent(dataId));
  document.getElementById("title").textContent = deviceTitle(device);
  showOffline(device);
  const warning = document.getElementById("warning");
  warning.hidden = !device.warning;
  warning.textContent = device.warning || "";
  const identity = device.identity || { dataId: device.dataId, slave: device.slave };
  document.querySelector("#identity tbody").replaceChildren(...identityRows(identity, device));
  const feeds = device.feeds || {};
  lastFeeds = feeds;
  replaceKeepingFocus(document.getElementById("feeds"),
    Object.keys(feeds).sort().map((feed) => feedTable(feed, feeds[feed])));
  const monitor = device.monitor || plainMembers(device.members || {});
  replaceKeepingFocus(document.querySelector("#monitor tbody"), nameValueRows(monitor));
  document.querySelector("#states tbody").replaceChildren(...stateRows(device.states || []));
  document.querySelector("#alarms tbody").replaceChildren(...alarmRows(device.alarms || []));
});
trendLoop();
