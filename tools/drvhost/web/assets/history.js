// The history page: min, max and mean per bucket of one numeric member over
// 1 h, 24 h, 7 d or 30 d, on a linear time axis (Chart.js has no date
// adapter here, so the ticks are formatted from seconds).
"use strict";

const dataId = dataIdFromPath();
const params = new URLSearchParams(location.search);
let member = params.get("member") || "";
let spanSeconds = Number(params.get("span")) || 86400;
let chart = null;
// A plot changes by a bucket at a time: fetched less often than the live values.
const HISTORY_POLL_MS = 15000;

function tickText(seconds) {
  const text = formatTime(seconds);
  return spanSeconds > 86400 ? text.slice(5, 16) : text.slice(11, 16);
}

function makeChart() {
  const line = (label, color, fill) => ({
    label, data: [], borderColor: color, backgroundColor: color + "33", pointRadius: 0,
    borderWidth: 1.5, fill,
  });
  return new Chart(document.getElementById("chart"), {
    type: "line",
    data: { datasets: [line("max", "#b3261e", false), line("mean", "#263238", false),
      line("min", "#1565c0", false)] },
    options: {
      animation: false, parsing: false, normalized: true, maintainAspectRatio: false,
      interaction: { mode: "index", intersect: false },
      scales: { x: { type: "linear", ticks: { callback: tickText, maxRotation: 0 } } },
      plugins: { tooltip: { callbacks: { title: (items) => formatTime(items[0].parsed.x) } } },
    },
  });
}

async function loadMembers() {
  const device = await getJson("/api/device/" + encodeURIComponent(dataId));
  const numeric = [];
  for (const list of Object.values(device.feeds || {})) numeric.push(...list);
  numeric.push(...(device.monitor || []));
  for (const [name, value] of Object.entries(device.members || {})) {
    if (typeof value === "number") numeric.push({ name, value });
  }
  const select = document.getElementById("member");
  const names = numeric.map((m) => m.name);
  if (member && !names.includes(member)) names.unshift(member);
  select.replaceChildren(...names.map((name) => el("option", { value: name }, name)));
  if (!member) member = names[0] || "";
  select.value = member;
}

async function update() {
  if (!member) return;
  const to = Math.floor(Date.now() / 1000);
  const from = to - spanSeconds;
  const series = await getJson("/api/device/" + encodeURIComponent(dataId) + "/history?member=" +
    encodeURIComponent(member) + "&from=" + from + "&to=" + to + "&points=1000");
  const [max, mean, min] = chart.data.datasets;
  max.data = series.points.map((p) => ({ x: p.time, y: p.max }));
  mean.data = series.points.map((p) => ({ x: p.time, y: p.mean }));
  min.data = series.points.map((p) => ({ x: p.time, y: p.min }));
  chart.options.scales.x.min = from;
  chart.options.scales.x.max = to;
  chart.update();
  const summary = document.getElementById("summary");
  summary.dataset.points = String(series.points.length);
  summary.textContent = series.points.length + " points of " + series.bucketSeconds +
    " s each, " + formatTime(from) + " to " + formatTime(to);
}

function pressSpan() {
  for (const button of document.querySelectorAll("#spans button")) {
    button.setAttribute("aria-pressed", String(Number(button.dataset.seconds) === spanSeconds));
  }
}

function remember() {
  history.replaceState(null, "", "?member=" + encodeURIComponent(member) + "&span=" + spanSeconds);
}

document.getElementById("title").textContent = "History of device " + dataId;
document.getElementById("back").href = "/device/" + dataId;
for (const button of document.querySelectorAll("#spans button")) {
  button.addEventListener("click", () => {
    spanSeconds = Number(button.dataset.seconds);
    pressSpan();
    remember();
    update().catch((error) => setStatus("update failed: " + error.message));
  });
}
document.getElementById("member").addEventListener("change", (event) => {
  member = event.target.value;
  remember();
  update().catch((error) => setStatus("update failed: " + error.message));
});
pressSpan();
chart = makeChart();
loadMembers()
  .catch((error) => setStatus("no members: " + error.message))
  .then(() => poll(update, HISTORY_POLL_MS));
