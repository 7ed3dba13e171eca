// The history page: min, max and mean per bucket of one numeric member, and
// optionally the mean of a second (another member, or the same member of
// another device), on a linear time axis (Chart.js has no date adapter here,
// so the ticks are formatted from seconds). Without ?span= it opens on the
// shortest span that holds all the stored data.
"use strict";

const dataId = dataIdFromPath();
const params = new URLSearchParams(location.search);
const SPANS = [3600, 86400, 604800, 2592000];
const YEAR = 365 * 86400;
let member = params.get("member") || "";
let withDevice = params.get("withDevice") || (params.get("with") ? dataId : "");
let withMember = params.get("with") || "";
let spanSeconds = Number(params.get("span")) || 0;
let chart = null;
let meanings = new Map();  // member name -> its description (id, unit, quantity)
// A plot changes by a bucket at a time: fetched less often than the live values.
const HISTORY_POLL_MS = 15000;
// Fewer points than this are drawn as dots as well as a line, so that one shows.
const DOTTED_BELOW = 60;

function tickText(seconds) {
  const text = formatTime(seconds);
  return spanSeconds > 86400 ? text.slice(5, 16) : text.slice(11, 16);
}

function axisTitle(name) {
  const meaning = meanings.get(name) || { name };
  return memberLabel(meaning) + (meaning.unit ? " (" + meaning.unit + ")" : "");
}

// The English label with the device's own name beside it, its quantity and unit.
function optionText(meaning) {
  return memberLabel(meaning) + (meaning.label ? " (" + meaning.name + ")" : "") +
    (meaning.quantity ? " - " + meaning.quantity : "") +
    (meaning.unit ? ", " + meaning.unit : "");
}

function makeChart() {
  const line = (label, color, axis) => ({
    label, data: [], borderColor: color, backgroundColor: color, pointRadius: 0,
    borderWidth: 1.5, fill: false, yAxisID: axis,
  });
  return new Chart(document.getElementById("chart"), {
    type: "line",
    data: { datasets: [line("max", "#b3261e", "y"), line("mean", "#263238", "y"),
      line("min", "#1565c0", "y")] },
    options: {
      animation: false, parsing: false, normalized: true, maintainAspectRatio: false,
      interaction: { mode: "nearest", axis: "x", intersect: false },
      scales: {
        x: { type: "linear", ticks: { callback: tickText, maxRotation: 0 },
          title: { display: true, text: "local time" } },
        y: { title: { display: true, text: "" } },
        y1: { display: false, position: "right", grid: { drawOnChartArea: false },
          title: { display: true, text: "" } },
      },
      plugins: { tooltip: { callbacks: { title: (items) => formatTime(items[0].parsed.x) } } },
    },
  });
}

async function loadMembers() {
  const device = await getJson("/api/device/" + encodeURIComponent(dataId));
  const numeric = [];
  for (const feed of Object.keys(device.feeds || {}).sort()) numeric.push(...device.feeds[feed]);
  numeric.push(...(device.monitor || []));
  for (const [name, value] of Object.entries(device.members || {})) {
    if (typeof value === "number") numeric.push({ name, value });
  }
  meanings = new Map(numeric.map((m) => [m.name, m]));
  for (const name of [member, withMember]) {
    if (name && !meanings.has(name)) meanings.set(name, { name });
  }
  if (!member) member = numeric.length ? numeric[0].name : "";
  const options = () => [...meanings.values()].map((m) => el("option", { value: m.name }, optionText(m)));
  const select = document.getElementById("member");
  select.replaceChildren(...options());
  select.value = member;
  const withSelect = document.getElementById("with-member");
  withSelect.replaceChildren(...options());
  withSelect.value = withMember || member;
  const site = await getJson("/api/site");
  const ids = site.devices.map((d) => String(d.dataId));
  if (withDevice && !ids.includes(withDevice)) ids.push(withDevice);
  const deviceSelect = document.getElementById("with-device");
  deviceSelect.replaceChildren(el("option", { value: "" }, "nothing"),
    ...ids.map((id) => el("option", { value: id }, "device " + id)));
  deviceSelect.value = withDevice;
  withSelect.disabled = !withDevice;
}

function seriesUrl(id, name, from, to, points) {
  return "/api/device/" + encodeURIComponent(id) + "/history?member=" + encodeURIComponent(name) +
    "&from=" + from + "&to=" + to + "&points=" + points;
}

// The time of the oldest stored point of the member, to a bucket of the
// second look: a year read coarsely, then the start of it finely.
async function oldestStored(to) {
  const year = await getJson(seriesUrl(dataId, member, to - YEAR, to, 1000));
  if (!year.points.length) return null;
  const start = year.points[0].time;
  const near = await getJson(seriesUrl(dataId, member, Math.max(to - YEAR, start - year.bucketSeconds),
    Math.min(to, start + 2 * year.bucketSeconds), 1000));
  return near.points.length ? near.points[0].time : start;
}

// The shortest span that holds everything stored of the member, so that a new
// install opens on its first minutes, not on an almost empty day.
async function spanOfStoredData() {
  const to = Math.floor(Date.now() / 1000);
  const oldest = await oldestStored(to);
  if (oldest === null) return SPANS[0];
  return SPANS.find((span) => span >= to - oldest) || SPANS[SPANS.length - 1];
}

function toPoints(points, key) { return points.map((p) => ({ x: p.time, y: p[key] })); }

function setDots(dataset) {
  dataset.pointRadius = dataset.data.length < DOTTED_BELOW ? 3 : 0;
}

async function update() {
  if (!member) return;
  const to = Math.floor(Date.now() / 1000);
  const from = to - spanSeconds;
  const series = await getJson(seriesUrl(dataId, member, from, to, 1000));
  const [max, mean, min] = chart.data.datasets;
  max.data = toPoints(series.points, "max");
  mean.data = toPoints(series.points, "mean");
  min.data = toPoints(series.points, "min");
  for (const dataset of [max, mean, min]) setDots(dataset);
  const label = axisTitle(member);
  mean.label = "device " + dataId + " " + label + " mean";
  chart.options.scales.y.title.text = label;
  chart.data.datasets.length = 3;
  chart.options.scales.y1.display = false;
  if (withDevice && withMember) {
    const other = await getJson(seriesUrl(withDevice, withMember, from, to, 1000));
    const sameUnit = (meanings.get(withMember) || {}).unit === (meanings.get(member) || {}).unit;
    const dataset = {
      label: "device " + withDevice + " " + axisTitle(withMember) + " mean",
      data: toPoints(other.points, "mean"), borderColor: "#b35c00", backgroundColor: "#b35c00",
      borderWidth: 1.5, borderDash: [6, 3], fill: false, yAxisID: sameUnit ? "y" : "y1",
    };
    setDots(dataset);
    chart.data.datasets.push(dataset);
    if (!sameUnit) {
      chart.options.scales.y1.display = true;
      chart.options.scales.y1.title.text = axisTitle(withMember);
    }
  }
  // The axis starts where the data does when it holds less than the span.
  const first = series.points.length ? series.points[0].time : from;
  chart.options.scales.x.min = first > from ? first - Math.max(30, (to - first) / 50) : from;
  chart.options.scales.x.max = to;
  chart.update();
  const summary = document.getElementById("summary");
  summary.dataset.points = String(series.points.length);
  summary.textContent = series.points.length ?
    series.points.length + " points of " + series.bucketSeconds + " s each, " +
      formatTime(series.points[0].time) + " to " + formatTime(series.points[series.points.length - 1].time) :
    "Nothing stored of this member from " + formatTime(from) + " to " + formatTime(to) + ".";
}

function pressSpan() {
  for (const button of document.querySelectorAll("#spans button")) {
    button.setAttribute("aria-pressed", String(Number(button.dataset.seconds) === spanSeconds));
  }
}

function remember() {
  const query = new URLSearchParams({ member, span: String(spanSeconds) });
  if (withDevice && withMember) {
    query.set("with", withMember);
    query.set("withDevice", withDevice);
  }
  history.replaceState(null, "", "?" + query.toString());
}

function redraw() {
  remember();
  update().catch((error) => setStatus("update failed: " + error.message));
}

document.getElementById("title").textContent = "History of device " + dataId;
document.getElementById("back").href = "/device/" + dataId;
for (const button of document.querySelectorAll("#spans button")) {
  button.addEventListener("click", () => {
    spanSeconds = Number(button.dataset.seconds);
    pressSpan();
    redraw();
  });
}
document.getElementById("member").addEventListener("change", (event) => {
  member = event.target.value;
  redraw();
});
document.getElementById("with-device").addEventListener("change", (event) => {
  withDevice = event.target.value;
  const withSelect = document.getElementById("with-member");
  withSelect.disabled = !withDevice;
  withMember = withDevice ? withSelect.value || member : "";
  redraw();
});
document.getElementById("with-member").addEventListener("change", (event) => {
  withMember = event.target.value;
  redraw();
});
document.getElementById("choice").addEventListener("submit", (event) => event.preventDefault());
chart = makeChart();
loadMembers()
  .catch((error) => setStatus("no members: " + error.message))
  .then(async () => {
    if (!spanSeconds && member) spanSeconds = await spanOfStoredData().catch(() => SPANS[1]);
    if (!spanSeconds) spanSeconds = SPANS[1];
    pressSpan();
    remember();
    poll(update, HISTORY_POLL_MS);
  });
