// Helpers every page uses: fetching the JSON API, formatting, the live poll.
"use strict";

const POLL_MS = 2000;

async function getJson(url) {
  const response = await fetch(url, { cache: "no-store" });
  if (!response.ok) throw new Error((await response.text()).trim() || response.statusText);
  return response.json();
}

function el(tag, attributes, ...children) {
  const node = document.createElement(tag);
  for (const [name, value] of Object.entries(attributes || {})) {
    if (value !== undefined && value !== null) node.setAttribute(name, value);
  }
  for (const child of children) {
    if (child === null || child === undefined) continue;
    node.append(child instanceof Node ? child : String(child));
  }
  return node;
}

function pad(n) { return String(n).padStart(2, "0"); }

// Seconds since the epoch as local "YYYY-MM-DD HH:MM:SS".
function formatTime(seconds) {
  if (!seconds) return "never";
  const d = new Date(seconds * 1000);
  return `${d.getFullYear()}-${pad(d.getMonth() + 1)}-${pad(d.getDate())} ` +
    `${pad(d.getHours())}:${pad(d.getMinutes())}:${pad(d.getSeconds())}`;
}

function formatNumber(value, decimals) {
  if (typeof value !== "number") return value === undefined ? "" : String(value);
  if (Number.isInteger(decimals) && decimals >= 0) return value.toFixed(decimals);
  return Number.isInteger(value) ? String(value) : value.toFixed(2);
}

// A described member's value with the places its description gives and its unit.
function formatValue(member) {
  const text = formatNumber(member.value, member.decimals);
  return member.unit && typeof member.value === "number" ? text + " " + member.unit : text;
}

// What a page calls a member: its English label where the description gives
// one, else its id.
function memberLabel(member) {
  return member.label || member.id || member.name;
}

// The device's own text, shown beside the English label that stands for it;
// nothing where there is no label or the two are the same.
function deviceText(text, label) {
  if (!text || !label || text === label) return null;
  return el("span", { class: "device-text" }, text);
}

// A span of seconds as "4 s", "3 min", "2 h 5 min", "3 d 4 h".
function formatAge(seconds) {
  const s = Math.max(0, Math.round(seconds));
  if (s < 60) return s + " s";
  if (s < 3600) return Math.floor(s / 60) + " min";
  if (s < 86400) return Math.floor(s / 3600) + " h " + Math.floor((s % 3600) / 60) + " min";
  return Math.floor(s / 86400) + " d " + Math.floor((s % 86400) / 3600) + " h";
}

// Breakers and surge protectors in one order on every page: feed A, then B,
// then the monitor's own; in a feed the main breaker, then the surge protector.
const STATE_RANK = ["main breaker state", "surge protector state", "surge protector switch state"];
function orderedStates(states) {
  const rank = (s) => {
    const r = STATE_RANK.indexOf(s.quantity);
    return r < 0 ? STATE_RANK.length : r;
  };
  const feed = (s) => (s.feed ? s.feed.charCodeAt(0) : Infinity);
  return [...states].sort((x, y) => feed(x) - feed(y) || rank(x) - rank(y));
}

// A state text as a coloured badge: its first possible text is the normal one.
// The state in English first, the device's own text beside it.
function stateBadge(member) {
  const normal = Array.isArray(member.options) ? member.value === member.options[0] : true;
  const shown = member.valueLabel || String(member.value);
  return el("span", { class: "state " + (normal ? "state-ok" : "state-bad"),
    "data-state": member.id || member.name, "data-normal": String(normal),
    title: member.label ? member.name : member.quantity },
  el("span", { class: "state-label" }, memberLabel(member)), " ",
  el("span", { class: "state-value" }, shown), deviceText(String(member.value), shown) ? " " : null,
  deviceText(String(member.value), shown));
}

// An alarm raised now: its English label with the device's text beside, or
// the device's text alone.
function alarmText(alarm) {
  return el("span", { class: "alarm-text" }, alarm.label || alarm.text,
    alarm.label ? " " : null, deviceText(alarm.text, alarm.label));
}

function stateCell(online) {
  return el("span", { class: online ? "online" : "offline" }, online ? "online" : "offline");
}

// Replaces a container's children, keeping the keyboard's place: a link or
// button that had the focus gets it back in the new content (same href or id),
// so that a page updated every second can still be used with Tab.
function replaceKeepingFocus(container, children) {
  const focused = document.activeElement;
  const key = focused && container.contains(focused) ?
    (focused.getAttribute("href") || focused.id || null) : null;
  container.replaceChildren(...children);
  if (!key) return;
  const again = [...container.querySelectorAll("a, button")].find((node) =>
    node.getAttribute("href") === key || node.id === key);
  if (again) again.focus({ preventScroll: true });
}

// The status line: when the page was last updated, or why it was not.
function setStatus(text) {
  const node = document.getElementById("status");
  if (node) node.textContent = text;
}

// Calls `update` now and then every `intervalMs`, one call at a time.
function poll(update, intervalMs = POLL_MS) {
  const run = async () => {
    try {
      await update();
      setStatus("updated " + formatTime(Date.now() / 1000));
    } catch (error) {
      setStatus("update failed: " + error.message);
    }
    setTimeout(run, intervalMs);
  };
  run();
}

// The data id in a path such as /device/101 or /history/101.
// A device by its name where the site file gives one, with its data id.
function deviceTitle(device) {
  return device.name ? device.name + " (data id " + device.dataId + ")" : "Device " + device.dataId;
}

function dataIdFromPath() {
  const parts = location.pathname.split("/");
  return parts[2] || "";
}
