// The alarm log: the last changes, raised and cleared, of every device or of
// the one named by ?dataId=.
"use strict";

const params = new URLSearchParams(location.search);
const dataId = params.get("dataId");
const url = "/api/alarms?limit=200" + (dataId ? "&dataId=" + encodeURIComponent(dataId) : "");
if (dataId) document.getElementById("title").textContent = "Alarm log of device " + dataId;

function alarmRow(alarm) {
  return el("tr", {},
    el("td", { class: "time" }, formatTime(alarm.time)),
    el("td", {}, el("a", { href: "/device/" + alarm.dataId }, alarm.dataId)),
    el("td", {}, alarm.text),
    el("td", { class: alarm.raised ? "raised" : "cleared" },
      (alarm.raised ? "raised" : "cleared") + ", level " + alarm.level));
}

poll(async () => {
  const log = await getJson(url);
  document.querySelector("#log tbody").replaceChildren(...log.alarms.map(alarmRow));
});
