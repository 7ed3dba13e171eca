// drvhost's pages in headless Chromium: four simulated monitors on one line
// and a fifth on a line of its own, each case waiting (bounded) for what a
// person would see, each page looked at on a desk (1280 px) and on a phone
// (390 px), its screenshots kept and axe-core's report read. Exit status 0:
// every case passed; 1: one failed; 77: skipped, only when Chromium is not
// installed.
"use strict";

const { spawn, spawnSync } = require("child_process");
const fs = require("fs");
const os = require("os");
const path = require("path");

const SKIP = 77;
const LINE = { interval: 0.5, timeoutMs: 300, retries: 0, offlineAfter: 2, backoff: 2 };
const MEMBER = "A路进线-A相电压";
const CURRENT = "A路进线-A相电流";
const WIDTHS = [{ name: "desk", width: 1280, height: 900, isMobile: false },
  { name: "phone", width: 390, height: 844, isMobile: true }];
// What the board must show a change within: the first backoff step and a cycle.
const FIRST_BACKOFF_SECONDS = 5;
const CYCLE_SECONDS = LINE.interval + (LINE.retries + 1) * LINE.timeoutMs / 1000;
const BOARD_BOUND_SECONDS = FIRST_BACKOFF_SECONDS + CYCLE_SECONDS;

function options() {
  const given = {};
  const argv = process.argv.slice(2);
  for (let i = 0; i + 1 < argv.length; i += 2) given[argv[i].replace(/^--/, "")] = argv[i + 1];
  for (const name of ["drvhost", "simulator", "plugin", "write-history", "examples", "chromium",
    "modules", "screenshots"]) {
    if (!given[name]) throw new Error("missing --" + name);
  }
  return given;
}

function sleep(ms) { return new Promise((resolve) => setTimeout(resolve, ms)); }

// Waits until `check` gives a true value, for at most `seconds`.
async function waitFor(what, seconds, check) {
  const end = Date.now() + seconds * 1000;
  for (;;) {
    const value = await check();
    if (value) return value;
    if (Date.now() > end) throw new Error(`${what}: not within ${seconds} s`);
    await sleep(100);
  }
}

// The programs the test starts, each stopped at the end.
class Children {
  constructor(dir) { this.dir = dir; this.list = []; }
  start(name, argv) {
    const out = fs.openSync(path.join(this.dir, name + ".out"), "w");
    const err = fs.openSync(path.join(this.dir, name + ".err"), "w");
    const child = spawn(argv[0], argv.slice(1), { stdio: ["ignore", out, err] });
    child.exited = new Promise((resolve) => child.on("exit", resolve));
    this.list.push(child);
    return child;
  }
  errText(name) { return fs.readFileSync(path.join(this.dir, name + ".err"), "utf8"); }
  async stopAll() {
    for (const child of this.list.reverse()) {
      if (child.exitCode === null && child.signalCode === null) child.kill("SIGTERM");
      await Promise.race([child.exited, sleep(10000)]);
      if (child.exitCode === null && child.signalCode === null) child.kill("SIGKILL");
    }
  }
}

function deviceEntry(o, slave, dataId, workdir = o.examples) {
  return `      - plugin: ${o.plugin}\n        slave: ${slave}\n        dataId: ${dataId}\n` +
    `        name: pdu-${dataId}\n` +
    `        settings: ${o.examples}/settings-mode1.json\n        workdir: ${workdir}\n` +
    `        interval: ${LINE.interval}\n`;
}

function lineEntry(port) {
  return `  - port: ${port}\n    timeout: ${LINE.timeoutMs}\n` +
    `    retries: ${LINE.retries}\n    offlineAfter: ${LINE.offlineAfter}\n` +
    `    backoff: ${LINE.backoff}\n    devices:\n`;
}

// Line one: slaves 1 to 4 as data ids 101 to 104; line two: slave 1 as 201,
// in a folder without a signal map, for the warning it gets. Each device
// named pdu-DATAID, the site north-hall, for the names the pages show.
function siteFile(o, port, secondPort, bareFolder) {
  let text = "site: north-hall\nlines:\n" + lineEntry(port);
  for (let slave = 1; slave <= 4; ++slave) text += deviceEntry(o, slave, 100 + slave);
  return text + lineEntry(secondPort) + deviceEntry(o, 1, 201, bareFolder);
}

// Serious and critical findings of axe-core in the page shown now.
async function axeFindings(page, axeSource) {
  await page.evaluate(axeSource);
  const result = await page.evaluate(() => axe.run(document, { resultTypes: ["violations"] }));
  return result.violations.filter((v) => v.impact === "serious" || v.impact === "critical")
    .map((v) => `${v.id} (${v.impact}): ${v.nodes.slice(0, 3).map((n) => n.target.join(" ")).join(", ")}`);
}

// How far the page is wider than its window: 0 when nothing scrolls sideways.
function sidewaysScroll(page) {
  return page.evaluate(() => document.documentElement.scrollWidth - document.documentElement.clientWidth);
}

async function main() {
  const o = options();
  if (!fs.existsSync(o.chromium)) {
    console.log(`SKIP: ${o.chromium} is not installed (scripts/install-deps installs chromium)`);
    return SKIP;
  }
  const started = Date.now();
  const puppeteer = require(path.join(o.modules, "puppeteer-core"));
  const axeSource = fs.readFileSync(path.join(o.modules, "axe-core", "axe.min.js"), "utf8");
  fs.mkdirSync(o.screenshots, { recursive: true });
  // The screenshots kept are this run's only.
  for (const name of fs.readdirSync(o.screenshots)) {
    if (name.endsWith(".png")) fs.rmSync(path.join(o.screenshots, name));
  }
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), "drvhost-pages-"));
  const children = new Children(dir);
  let browser = null;
  let passed = false;
  const scenario = (slave) => path.join(dir, `slave${slave}.json`);
  try {
    for (let slave = 1; slave <= 4; ++slave) fs.writeFileSync(scenario(slave), "{}");
    const now = Math.floor(Date.now() / 1000);
    const history = path.join(dir, "history.db");
    const written = spawnSync(o["write-history"], [history, String(now), "101", MEMBER],
      { encoding: "utf8", timeout: 60000 });
    if (written.status !== 0) throw new Error("history not written: " + written.stderr);
    // Device 103: a single minute of the same member, as a new install has.
    const single = spawnSync(o["write-history"], [history, String(now), "103", MEMBER, "1"],
      { encoding: "utf8", timeout: 60000 });
    if (single.status !== 0) throw new Error("history not written: " + single.stderr);

    const link = path.join(dir, "line");
    const simArgs = [o.simulator, "--pty", link, "--slaves", "1-4"];
    for (let slave = 1; slave <= 4; ++slave) simArgs.push("--registers", `${slave}=${scenario(slave)}`);
    const simulator = children.start("simulator", simArgs);
    const secondLink = path.join(dir, "line2");
    const second = children.start("simulator2", [o.simulator, "--pty", secondLink, "--slave", "1"]);
    await waitFor("the simulators' pseudo-terminals", 10,
      () => fs.existsSync(link) && fs.existsSync(secondLink));
    const reload = async (slave, registers) => {
      fs.writeFileSync(scenario(slave), JSON.stringify(registers));
      simulator.kill("SIGHUP");
    };

    const bare = path.join(dir, "bare");
    fs.mkdirSync(bare);
    fs.writeFileSync(path.join(dir, "site.yaml"), siteFile(o, link, secondLink, bare));
    children.start("drvhost", [o.drvhost, "--site", path.join(dir, "site.yaml"), "--members",
      path.join(o.examples, "qk52v_dr.members.yaml"), "--history", history,
      "--http", "127.0.0.1:0"]);
    const port = await waitFor("drvhost saying its port", 20, () => {
      const match = /http: serving on http:\/\/127\.0\.0\.1:(\d+)\//.exec(children.errText("drvhost"));
      return match && match[1];
    });
    const base = `http://127.0.0.1:${port}`;

    browser = await puppeteer.launch({ executablePath: o.chromium, headless: true,
      args: ["--no-sandbox", "--disable-gpu", "--disable-dev-shm-usage"] });
    const page = await browser.newPage();
    page.on("pageerror", (error) => console.log(`page error at ${page.url()}: ${error.message}`));
    const shot = async (name) => {
      const file = path.join(o.screenshots, name + ".png");
      await page.screenshot({ path: file, fullPage: true });
      console.log("screenshot: " + file);
    };
    const cases = [];
    const figures = [];
    const run = async (name, body) => {
      try {
        await body();
        cases.push(`ok   ${name}`);
      } catch (error) {
        cases.push(`FAIL ${name}: ${error.message}`);
        await shot(name.replace(/[^a-z0-9]+/gi, "-") + "-failed").catch(() => {});
      }
    };
    // Opens `url` at each width, waits for `ready`, keeps a screenshot, reads
    // axe's findings and, where asked, the sideways scroll.
    const atEachWidth = async (name, url, ready, { noSidewaysScroll = false } = {}) => {
      for (const size of WIDTHS) {
        await page.setViewport({ width: size.width, height: size.height, isMobile: size.isMobile });
        await page.goto(base + url, { waitUntil: "load", timeout: 10000 });
        await page.waitForFunction(ready, { timeout: 20000 });
        await shot(`${name}-${size.width}`);
        const findings = await axeFindings(page, axeSource);
        if (findings.length) throw new Error(`axe at ${size.width} px: ${findings.join("; ")}`);
        if (noSidewaysScroll && size.width === 390) {
          const wider = await sidewaysScroll(page);
          if (wider > 0) throw new Error(`at 390 px the page is ${wider} px wider than the window`);
        }
      }
    };
    // Milliseconds from now until the board shows what `check` looks for.
    const boardShows = async (what, check) => {
      const from = Date.now();
      await page.waitForFunction(check, { timeout: (BOARD_BOUND_SECONDS + 10) * 1000 });
      const seconds = (Date.now() - from) / 1000;
      figures.push(`${what}: on the board after ${seconds.toFixed(1)} s`);
      if (seconds > BOARD_BOUND_SECONDS) {
        throw new Error(`${what}: shown after ${seconds.toFixed(1)} s, over ${BOARD_BOUND_SECONDS} s`);
      }
    };

    await run("the alarm log says so when there is nothing to show", async () => {
      await atEachWidth("alarms-empty", "/alarms", () => {
        const empty = document.getElementById("empty");
        return empty && !empty.hidden && empty.textContent.startsWith("No alarm changes yet");
      }, { noSidewaysScroll: true });
    });

    await run("the board shows every device with its values, states and warnings, and both lines", async () => {
      await atEachWidth("site", "/", () => {
        const tiles = [...document.querySelectorAll("#devices .tile")];
        return tiles.length === 5 && tiles.every((tile) => tile.dataset.online === "true" &&
          tile.querySelector('td[data-member="feed_a_ua"]')) &&
          document.querySelectorAll('#lines .tile[data-open="true"]').length === 2;
      }, { noSidewaysScroll: true });
      const tile = await page.$eval('#devices .tile[data-id="101"]', (node) => ({
        voltage: node.querySelector('td[data-member="feed_b_ub"]').textContent,
        current: node.querySelector('td[data-member="feed_a_ic"]').textContent,
        power: node.querySelector('td[data-member="feed_a_psum"]').textContent,
        states: [...node.querySelectorAll(".state")].map((s) => s.dataset.state).join(),
        link: node.querySelector("h3 a").getAttribute("href"),
      }));
      if (!/^\d+\.\d V$/.test(tile.voltage) || !/^\d+\.\d\d A$/.test(tile.current) ||
        !/^-?\d+ W$/.test(tile.power)) {
        throw new Error(`values shown: ${tile.voltage}, ${tile.current}, ${tile.power}`);
      }
      const order = "breaker_a,spd_a,spd_switch_a,breaker_b,spd_b,spd_switch_b,sys_alarm";
      if (tile.states !== order) throw new Error("states in the order " + tile.states);
      if (tile.link !== "/device/101") throw new Error("tile links to " + tile.link);
      const summary = await page.$eval("#alarm-summary", (node) => node.textContent);
      if (!summary.startsWith("No alarm")) throw new Error("alarm summary: " + summary);
      // A link reached with the keyboard keeps the focus as the board updates.
      // Focused and remembered in one step of the page, so that no update can
      // come between them and leave a detached link focused.
      await page.evaluate(() => {
        const link = document.querySelector('#devices .tile[data-id="103"] h3 a');
        link.focus();
        window.tileBefore = link.closest(".tile");
      });
      const first = await page.evaluate(() => document.activeElement.getAttribute("href"));
      if (first !== "/device/103") throw new Error("the link took no focus: " + first);
      await page.waitForFunction(() => !window.tileBefore.isConnected, { timeout: 10000 });
      const focused = await page.evaluate(() => document.activeElement.getAttribute("href"));
      if (focused !== "/device/103") throw new Error("after an update the focus is on " + focused);
      const warning = await page.$eval('#devices .tile[data-id="201"]',
        (node) => (node.querySelector(".warning") || {}).textContent || "");
      if (!warning.includes("no signal map")) throw new Error("device 201's warning: " + warning);
      if (await page.$('#devices .tile[data-id="101"] .warning')) throw new Error("101 warned of");
      await page.goto(base + "/device/201", { waitUntil: "load", timeout: 10000 });
      await page.waitForFunction(() => {
        const banner = document.getElementById("warning");
        return !banner.hidden && banner.textContent.includes("no signal map");
      }, { timeout: 10000 });
    });

    await run("the device page shows its places, labelled states, trends and a change without a reload", async () => {
      await atEachWidth("device", "/device/101",
        () => document.querySelector('#feed-A a[data-member="feed_a_ua"]') &&
          document.querySelectorAll("#states .state").length === 7 &&
          document.querySelector("#feed-A .trends svg polyline"));  // the day written before
      await page.evaluate(() => { window.loadedOnce = true; });
      // Phase voltage A of feed A: registers 6 and 7, hundredths of a volt.
      await reload(1, { 6: 0, 7: 24321 });
      await page.waitForFunction(() => {
        const cell = document.querySelector('#feed-A a[data-member="feed_a_ua"]');
        return cell && cell.textContent === "243.2 V";  // one place, as described
      }, { timeout: 20000 });
      if (!(await page.evaluate(() => window.loadedOnce === true))) throw new Error("the page reloaded");
      const states = await page.$$eval("#states .state", (nodes) => nodes.map((n) => n.dataset.state));
      if (states.join() !== "breaker_a,spd_a,spd_switch_a,breaker_b,spd_b,spd_switch_b,sys_alarm") {
        throw new Error("states in the order " + states.join());
      }
    });

    await run("a day of history opens on the day it fills, its points drawn and its axes titled", async () => {
      await atEachWidth("history", `/history/101?member=${encodeURIComponent(MEMBER)}`, () => {
        const summary = document.getElementById("summary");
        return summary && summary.dataset.points && Chart.getChart("chart");
      });
      const shown = await page.evaluate(() => {
        const chart = Chart.getChart("chart");
        return { points: Number(document.getElementById("summary").dataset.points),
          drawn: chart.data.datasets[1].data.length, span: new URLSearchParams(location.search).get("span"),
          x: chart.options.scales.x.title.text, y: chart.options.scales.y.title.text };
      });
      // A day less ten minutes, a cycle a minute, in at most 1000 buckets: two minutes each.
      if (shown.points < 650 || shown.points > 1000 || shown.drawn !== shown.points) {
        throw new Error(`plot shows ${shown.drawn} of ${shown.points} points`);
      }
      if (shown.span !== "86400") throw new Error("opened on a span of " + shown.span + " s");
      if (!shown.y.includes("(V)") || !shown.y.includes("Feed A phase a voltage") || !shown.x) {
        throw new Error(`axis titles: x "${shown.x}", y "${shown.y}"`);
      }
    });

    await run("a member with a minute of history opens on the hour, its point drawn beside another device", async () => {
      const url = `/history/103?member=${encodeURIComponent(MEMBER)}&with=${encodeURIComponent(MEMBER)}&withDevice=101`;
      await page.setViewport({ width: 1280, height: 900 });
      await page.goto(base + url, { waitUntil: "load", timeout: 10000 });
      await page.waitForFunction(() => {
        const chart = Chart.getChart("chart");
        return chart && chart.data.datasets.length === 4 && chart.data.datasets[1].data.length > 0 &&
          chart.data.datasets[3].data.length > 0;
      }, { timeout: 20000 });
      const shown = await page.evaluate(() => {
        const chart = Chart.getChart("chart");
        return { span: new URLSearchParams(location.search).get("span"),
          radius: chart.data.datasets[1].pointRadius, labels: chart.data.datasets.map((d) => d.label),
          axis: chart.data.datasets[3].yAxisID };
      });
      if (shown.span !== "3600") throw new Error("opened on a span of " + shown.span + " s");
      if (!(shown.radius > 0)) throw new Error("a short series is drawn without its points");
      if (!shown.labels[1].includes("103") || !shown.labels[3].includes("101") || shown.axis !== "y") {
        throw new Error(`datasets: ${shown.labels.join()} (the second on ${shown.axis})`);
      }
      await shot("history-two-devices-1280");
    });

    await run("a breaker opened shows on the board and in the alarm log", async () => {
      await page.setViewport({ width: 390, height: 844, isMobile: true });
      await page.goto(base + "/", { waitUntil: "load", timeout: 10000 });
      await page.waitForSelector('#devices .tile[data-id="102"] .state', { timeout: 15000 });
      await reload(2, { 4097: 3 });  // feed A's main breaker open
      await boardShows("a breaker opened", () => {
        const tile = document.querySelector('#devices .tile[data-id="102"]');
        const breaker = tile && tile.querySelector('.state[data-state="breaker_a"]');
        return breaker && breaker.dataset.normal === "false" &&
          document.getElementById("alarms-now").dataset.count !== "0" &&
          document.querySelector('#alarm-list li[data-id="102"]');
      });
      await shot("site-alarm-390");
      await atEachWidth("alarms", "/alarms?dataId=102&span=3600", () =>
        [...document.querySelectorAll("#log tbody tr")].some((row) => row.dataset.id === "102" &&
          row.querySelector(".raised") && row.textContent.includes("分闸") &&
          row.textContent.includes("Feed A main breaker open")), { noSidewaysScroll: true });
      const others = await page.$$eval("#log tbody tr", (rows) => rows.filter((r) => r.dataset.id !== "102").length);
      if (others) throw new Error(others + " changes of other devices shown under device 102");
      await page.goto(base + "/alarms?dataId=101", { waitUntil: "load", timeout: 10000 });
      await page.waitForFunction(() => !document.getElementById("empty").hidden &&
        document.getElementById("empty").textContent === "No alarm changes yet of device 101.",
      { timeout: 10000 });
    });

    await run("the board and the device page name members, states and alarms in English, the device's texts beside", async () => {
      // Device 102's feed A breaker is open since the case above.
      await page.setViewport({ width: 1280, height: 900 });
      await page.goto(base + "/", { waitUntil: "load", timeout: 10000 });
      await page.waitForFunction(() => {
        const alarm = document.querySelector('#alarm-list li[data-id="102"] .alarm-text');
        return alarm && alarm.textContent.includes("Feed A main breaker open");
      }, { timeout: 20000 });
      const board = await page.evaluate(() => {
        const badge = document.querySelector('#devices .tile[data-id="102"] .state[data-state="breaker_a"]');
        const alarm = document.querySelector('#alarm-list li[data-id="102"] .alarm-text');
        return { label: badge.querySelector(".state-label").textContent,
          value: badge.querySelector(".state-value").textContent,
          device: (badge.querySelector(".device-text") || {}).textContent,
          alarm: (alarm.querySelector(".device-text") || {}).textContent || "" };
      });
      if (board.label !== "Feed A main breaker state" || board.value !== "open" || board.device !== "分闸") {
        throw new Error(`breaker badge: ${board.label} / ${board.value} / ${board.device}`);
      }
      if (!board.alarm.startsWith("A路进线总开关分闸")) throw new Error("alarm's own text: " + board.alarm);
      const named = await page.$eval('#devices .tile[data-id="102"] h3 a', (node) => node.textContent);
      if (!named.startsWith("pdu-102")) throw new Error("device 102's tile is titled " + named);
      await shot("site-labels-1280");
      let findings = await axeFindings(page, axeSource);
      if (findings.length) throw new Error(`axe on the board: ${findings.join("; ")}`);

      await page.goto(base + "/device/102", { waitUntil: "load", timeout: 10000 });
      await page.waitForFunction(() => document.querySelectorAll("#states .state").length === 7 &&
        document.querySelector("#alarms .alarm-text .device-text") &&
        document.querySelector("#monitor tbody th .device-text"), { timeout: 20000 });
      const device = await page.evaluate(() => ({
        states: [...document.querySelectorAll("#states .state")].map((s) =>
          s.querySelector(".state-label").textContent + "=" + s.querySelector(".state-value").textContent),
        monitor: [...document.querySelectorAll("#monitor tbody th")].map((th) => th.textContent),
        alarm: document.querySelector("#alarms .alarm-text").textContent,
        title: document.querySelector('#feed-A a[data-member="feed_a_ua"]').getAttribute("title"),
      }));
      if (!device.states.includes("Feed A main breaker state=open") ||
        !device.states.includes("System alarm state=normal")) {
        throw new Error("states: " + device.states.join());
      }
      if (!device.monitor.some((text) => text.startsWith("Ambient temperature 环境温度"))) {
        throw new Error("monitor rows: " + device.monitor.join());
      }
      if (!device.alarm.startsWith("Feed A main breaker open A路进线总开关分闸")) {
        throw new Error("alarm: " + device.alarm);
      }
      if (device.title !== "Feed A phase a voltage (A路进线-A相电压)") throw new Error("title: " + device.title);
      const heading = await page.$eval("#title", (node) => node.textContent);
      if (!heading.startsWith("pdu-102")) throw new Error("device page titled " + heading);
      await shot("device-labels-1280");
      findings = await axeFindings(page, axeSource);
      if (findings.length) throw new Error(`axe on the device page: ${findings.join("; ")}`);
    });

    await run("a slave gone silent shows offline on the board", async () => {
      await page.goto(base + "/", { waitUntil: "load", timeout: 10000 });
      await page.waitForSelector('#devices .tile[data-id="104"][data-online="true"]', { timeout: 15000 });
      await reload(4, { silent: true });
      await boardShows("a slave gone silent",
        () => document.querySelector('#devices .tile[data-id="104"][data-online="false"]'));
    });

    await run("a port gone away shows on the board with its reason", async () => {
      second.kill("SIGTERM");
      await boardShows("a port gone away", () => {
        const tile = document.querySelector(`#lines .tile[data-open="false"]`);
        return tile && tile.querySelector(".port-fault").textContent.length > 0;
      });
      await shot("site-faults-390");
      const wider = await sidewaysScroll(page);
      if (wider > 0) throw new Error(`with faults shown the board is ${wider} px too wide at 390 px`);
    });

    for (const line of figures) console.log(line);
    for (const line of cases) console.log(line);
    console.log(`browser test: ${((Date.now() - started) / 1000).toFixed(1)} s`);
    passed = cases.every((line) => line.startsWith("ok"));
    return passed ? 0 : 1;
  } catch (error) {
    console.error("browser test: " + error.message);
    return 1;
  } finally {
    if (!passed) {
      for (const name of ["drvhost", "simulator"]) {
        try { console.error(`--- ${name} stderr\n` + children.errText(name).slice(-1500)); } catch (_) { }
      }
    }
    if (browser) await browser.close().catch(() => {});
    await children.stopAll();
    fs.rmSync(dir, { recursive: true, force: true });
  }
}

main().then((status) => process.exit(status), (error) => {
  console.error(error);
  process.exit(1);
});
