// drvhost's pages in headless Chromium: four simulated monitors on one line,
// each case waiting (bounded) for what a person would see, and saving a
// screenshot. Exit status 0: every case passed; 1: one failed; 77: skipped,
// only when Chromium is not installed.
"use strict";

const { spawn, spawnSync } = require("child_process");
const fs = require("fs");
const os = require("os");
const path = require("path");

const SKIP = 77;
const LINE = { interval: 0.5, timeoutMs: 300, retries: 0, offlineAfter: 2, backoff: 2 };
const PAGE_POLL_SECONDS = 2;  // common.js polls the API this often
const MEMBER = "A路进线-A相电压";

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

function siteFile(o, port) {
  let text = `lines:\n  - port: ${port}\n    timeout: ${LINE.timeoutMs}\n` +
    `    retries: ${LINE.retries}\n    offlineAfter: ${LINE.offlineAfter}\n` +
    `    backoff: ${LINE.backoff}\n    devices:\n`;
  for (let slave = 1; slave <= 4; ++slave) {
    text += `      - plugin: ${o.plugin}\n        slave: ${slave}\n        dataId: ${100 + slave}\n` +
      `        settings: ${o.examples}/settings-mode1.json\n        workdir: ${o.examples}\n` +
      `        interval: ${LINE.interval}\n`;
  }
  return text;
}

async function main() {
  const o = options();
  if (!fs.existsSync(o.chromium)) {
    console.log(`SKIP: ${o.chromium} is not installed (scripts/install-deps installs chromium)`);
    return SKIP;
  }
  const puppeteer = require(path.join(o.modules, "puppeteer-core"));
  fs.mkdirSync(o.screenshots, { recursive: true });
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), "drvhost-pages-"));
  const children = new Children(dir);
  let browser = null;
  const scenario = (slave) => path.join(dir, `slave${slave}.json`);
  try {
    for (let slave = 1; slave <= 4; ++slave) fs.writeFileSync(scenario(slave), "{}");
    const now = Math.floor(Date.now() / 1000);
    const history = path.join(dir, "history.db");
    const written = spawnSync(o["write-history"], [history, String(now), "101", MEMBER],
      { encoding: "utf8", timeout: 60000 });
    if (written.status !== 0) throw new Error("history not written: " + written.stderr);

    const link = path.join(dir, "line");
    const simArgs = [o.simulator, "--pty", link, "--slaves", "1-4"];
    for (let slave = 1; slave <= 4; ++slave) simArgs.push("--registers", `${slave}=${scenario(slave)}`);
    const simulator = children.start("simulator", simArgs);
    await waitFor("the simulator's pseudo-terminal", 10, () => fs.existsSync(link));
    const reload = async (slave, registers) => {
      fs.writeFileSync(scenario(slave), JSON.stringify(registers));
      simulator.kill("SIGHUP");
    };

    fs.writeFileSync(path.join(dir, "site.yaml"), siteFile(o, link));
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
    await page.setViewport({ width: 412, height: 915, isMobile: true });  // a phone
    const shot = async (name) => {
      const file = path.join(o.screenshots, name + ".png");
      await page.screenshot({ path: file, fullPage: true });
      console.log("screenshot: " + file);
    };
    const cases = [];
    const run = async (name, body) => {
      try {
        await body();
        cases.push(`ok   ${name}`);
      } catch (error) {
        cases.push(`FAIL ${name}: ${error.message}`);
        await shot(name + "-failed").catch(() => {});
      }
    };

    await run("the site page lists all four monitors", async () => {
      await page.goto(base + "/", { waitUntil: "load", timeout: 10000 });
      await page.waitForFunction(() => {
        const rows = [...document.querySelectorAll("#devices tbody tr")];
        return rows.length === 4 && rows.every((row) => row.querySelector(".online"));
      }, { timeout: 30000 });
      const ids = await page.$$eval("#devices tbody tr", (rows) => rows.map((r) => r.dataset.id));
      if (ids.join() !== "101,102,103,104") throw new Error("devices listed: " + ids.join());
      await shot("site");
    });

    await run("a value changed in the scenario appears without a reload", async () => {
      await page.goto(base + "/device/101", { waitUntil: "load", timeout: 10000 });
      await page.waitForSelector('#feed-A a[data-member="feed_a_ua"]', { timeout: 15000 });
      await page.evaluate(() => { window.loadedOnce = true; });
      // Phase voltage A of feed A: registers 6 and 7, hundredths of a volt.
      await reload(1, { 6: 0, 7: 24321 });
      await page.waitForFunction(() => {
        const cell = document.querySelector('#feed-A a[data-member="feed_a_ua"]');
        return cell && cell.textContent === "243.21 V";
      }, { timeout: 20000 });
      if (!(await page.evaluate(() => window.loadedOnce === true))) throw new Error("the page reloaded");
      await shot("device");
    });

    await run("a 24 h plot has the points of the history written", async () => {
      await page.goto(`${base}/history/101?member=${encodeURIComponent(MEMBER)}&span=86400`,
        { waitUntil: "load", timeout: 10000 });
      const shown = await page.waitForFunction(() => {
        const summary = document.getElementById("summary");
        const chart = Chart.getChart("chart");
        return summary && summary.dataset.points && chart &&
          { points: Number(summary.dataset.points), drawn: chart.data.datasets[1].data.length };
      }, { timeout: 20000 }).then((handle) => handle.jsonValue());
      // A day of a cycle a minute in at most 1000 buckets: two minutes each.
      if (shown.points < 700 || shown.points > 1000 || shown.drawn !== shown.points) {
        throw new Error(`plot shows ${shown.drawn} of ${shown.points} points`);
      }
      await shot("history");
    });

    await run("an alarm raised by a scenario appears in the alarm log", async () => {
      await page.goto(base + "/alarms", { waitUntil: "load", timeout: 10000 });
      await reload(2, { 4097: 3 });  // feed A's main breaker open
      await page.waitForFunction(() => [...document.querySelectorAll("#log tbody tr")].some(
        (row) => row.textContent.includes("102") && row.querySelector(".raised") &&
          row.textContent.includes("分闸")), { timeout: 20000 });
      await shot("alarms");
    });

    await run("a slave switched silent shows offline within its backoff", async () => {
      await page.goto(base + "/device/104", { waitUntil: "load", timeout: 10000 });
      await page.waitForSelector('#feed-A a[data-member="feed_a_ua"]', { timeout: 15000 });
      await reload(4, { silent: true });
      const cycle = LINE.interval + (LINE.retries + 1) * LINE.timeoutMs / 1000;
      const bound = LINE.offlineAfter * cycle + LINE.backoff + 2 * PAGE_POLL_SECONDS + 5;
      await page.waitForFunction(() => !document.getElementById("offline").hidden,
        { timeout: bound * 1000 });
      const banner = await page.$eval("#offline", (node) => node.textContent);
      if (!banner.includes("not current")) throw new Error("banner: " + banner);
      await shot("offline");
    });

    for (const line of cases) console.log(line);
    return cases.every((line) => line.startsWith("ok")) ? 0 : 1;
  } catch (error) {
    console.error("browser test: " + error.message);
    for (const name of ["drvhost", "simulator"]) {
      try { console.error(`--- ${name} stderr\n` + children.errText(name).slice(-2000)); } catch (_) { }
    }
    return 1;
  } finally {
    if (browser) await browser.close().catch(() => {});
    await children.stopAll();
    fs.rmSync(dir, { recursive: true, force: true });
  }
}

main().then((status) => process.exit(status), (error) => {
  console.error(error);
  process.exit(1);
});
