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

function formatNumber(value) {
  if (typeof value !== "number") return value === undefined ? "" : String(value);
  return Number.isInteger(value) ? String(value) : value.toFixed(2);
}

function stateCell(online) {
  return el("span", { class: online ? "online" : "offline" }, online ? "online" : "offline");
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
function dataIdFromPath() {
  const parts = location.pathname.split("/");
  return parts[2] || "";
}
