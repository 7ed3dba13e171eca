// The site page: every line's traffic and every device's state, polled.
"use strict";

function lineRow(line) {
  return el("tr", {},
    el("td", {}, line.port),
    el("td", { class: "num" }, (100 * (line.wireBusyShare || 0)).toFixed(1) + " %"),
    el("td", { class: "num" }, line.exchanges),
    el("td", { class: "num" }, line.failedExchanges),
    el("td", { class: "num" }, line.retries),
    el("td", { class: "num" }, line.strayFrames));
}

function deviceRow(device) {
  const alarms = (device.alarms || []).map((alarm) => alarm.text).join("; ");
  return el("tr", { "data-id": device.dataId },
    el("td", {}, el("a", { href: "/device/" + device.dataId }, device.dataId)),
    el("td", {}, device.line),
    el("td", { class: "num" }, device.slave),
    el("td", {}, stateCell(device.online)),
    el("td", { class: "time" }, formatTime(device.lastCycle)),
    el("td", { class: alarms ? "raised" : "muted" }, alarms || "none"));
}

poll(async () => {
  const site = await getJson("/api/site");
  document.querySelector("#lines tbody").replaceChildren(...site.lines.map(lineRow));
  document.querySelector("#devices tbody").replaceChildren(...site.devices.map(deviceRow));
});
