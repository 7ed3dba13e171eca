// The alarm log: the last changes, raised and cleared, of every device or of
// the one chosen, over the span chosen (?dataId=, ?span= seconds, 0 for all).
"use strict";

const LOG_ROWS = 1000;  // the most the API gives
const params = new URLSearchParams(location.search);
const filter = { dataId: params.get("dataId") || "", span: params.has("span") ?
  Number(params.get("span")) : 0 };
const deviceSelect = document.getElementById("device-filter");
const spanSelect = document.getElementById("span-filter");

function alarmRow(alarm) {
  return el("tr", { "data-id": alarm.dataId },
    el("td", { class: "time", "data-label": "Time" }, formatTime(alarm.time)),
    el("td", { "data-label": "Device" },
      el("a", { href: "/device/" + alarm.dataId }, "device " + alarm.dataId)),
    el("td", { "data-label": "Alarm", class: "alarm-cell" }, alarm.label || alarm.text,
      alarm.label ? " " : null, deviceText(alarm.text, alarm.label)),
    el("td", { class: alarm.raised ? "raised" : "cleared", "data-label": "Change" },
      (alarm.raised ? "raised" : "cleared") + ", level " + alarm.level));
}

function spanText(seconds) {
  const option = [...spanSelect.options].find((o) => Number(o.value) === seconds);
  return option ? option.textContent : "the span chosen";
}

// The device list comes from the site; a device named in the address stays
// listed even when the run no longer has it.
async function loadDevices() {
  const site = await getJson("/api/site");
  const ids = site.devices.map((device) => String(device.dataId));
  if (filter.dataId && !ids.includes(filter.dataId)) ids.push(filter.dataId);
  deviceSelect.replaceChildren(el("option", { value: "" }, "all devices"),
    ...ids.map((id) => el("option", { value: id }, "device " + id)));
  deviceSelect.value = filter.dataId;
}

async function update() {
  const log = await getJson("/api/alarms?limit=" + LOG_ROWS +
    (filter.dataId ? "&dataId=" + encodeURIComponent(filter.dataId) : ""));
  const since = filter.span > 0 ? Date.now() / 1000 - filter.span : -Infinity;
  const shown = log.alarms.filter((alarm) => alarm.time >= since);
  document.querySelector("#log tbody").replaceChildren(...shown.map(alarmRow));
  const empty = document.getElementById("empty");
  empty.hidden = shown.length > 0;
  document.getElementById("log").hidden = shown.length === 0;
  if (!log.alarms.length) {
    empty.textContent = "No alarm changes yet" + (filter.dataId ? " of device " + filter.dataId : "") + ".";
  } else {
    empty.textContent = "No alarm changes in " + spanText(filter.span) +
      (filter.dataId ? " of device " + filter.dataId : "") + ".";
  }
}

function remember() {
  const query = new URLSearchParams();
  if (filter.dataId) query.set("dataId", filter.dataId);
  if (filter.span) query.set("span", String(filter.span));
  const text = query.toString();
  history.replaceState(null, "", location.pathname + (text ? "?" + text : ""));
  document.getElementById("title").textContent =
    "Alarm log" + (filter.dataId ? " of device " + filter.dataId : "");
}

spanSelect.value = String(filter.span);
deviceSelect.addEventListener("change", () => {
  filter.dataId = deviceSelect.value;
  remember();
  update().catch((error) => setStatus("update failed: " + error.message));
});
spanSelect.addEventListener("change", () => {
  filter.span = Number(spanSelect.value);
  remember();
  update().catch((error) => setStatus("update failed: " + error.message));
});
document.getElementById("filters").addEventListener("submit", (event) => event.preventDefault());
remember();
loadDevices().catch((error) => setStatus("no device list: " + error.message));
poll(update);
