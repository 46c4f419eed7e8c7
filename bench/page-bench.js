#!/usr/bin/env node
// The page's costs, measured (scripts/web-bench.sh runs this): a whole update
// through the page against the command line's on the same simulated controller
// and --sim-* options, the folder's sizes, and the time to the page's first
// paint on the loopback. A benchmark: it checks that each update did what the
// command line's did (the same flash), and times it; it asserts no time.
//   page-bench.js SITE STANDIN CLI FIRMWARE [RUNS]
"use strict";

const { spawn } = require("child_process");
const fs = require("fs");
const os = require("os");
const path = require("path");
const zlib = require("zlib");
const { Browser, cspOf, openPage, serve, standInFiles } = require("../tests/web/browser.js");

const [site, standin, cli, firmware] = process.argv.slice(2, 6).map(arg => path.resolve(arg));
const runs = Number(process.argv[6] || 5);
if (process.argv.length < 6) {
  console.error("usage: page-bench.js SITE STANDIN CLI FIRMWARE [RUNS]");
  process.exit(2);
}
const kTestDir = path.join(__dirname, "..", "tests", "web");
const kWaitMs = 120000;

const cases = [
  { name: "0x710E, every page differs", sim: ["sim-pid=710E"] },
  { name: "0x710C, section 2 alone", sim: ["sim-pid=710C", "sim-version=whole:5"] },
  { name: "0x710E, every page already matching", sim: ["sim-pid=710E"], flashedBefore: true },
  { name: "0x710E, queries 300 ms late", sim: ["sim-pid=710E", "sim-fault=late-queries=300"] },
];

const median = values => {
  const sorted = values.slice().sort((a, b) => a - b);
  const middle = sorted.length >> 1;
  return sorted.length % 2 ? sorted[middle] : (sorted[middle - 1] + sorted[middle]) / 2;
};

// The command line in a folder of its own: the time of each line it prints, as it prints it.
function runCli(work, simOptions, flashBefore) {
  fs.rmSync(work, { recursive: true, force: true });
  fs.mkdirSync(work, { recursive: true });
  const program = path.join(work, "morvane-update");
  fs.copyFileSync(cli, program);
  fs.chmodSync(program, 0o755);
  const flashFile = path.join(work, "flash.bin");
  if (flashBefore) fs.writeFileSync(flashFile, flashBefore);
  const args = ["flash", "--yes", "--simulate", ...simOptions.map(o => "--" + o), `--sim-flash=${flashFile}`, firmware];
  return new Promise((resolve, reject) => {
    const started = performance.now();
    const child = spawn(program, args, { cwd: work, stdio: ["ignore", "pipe", "pipe"] });
    const lines = [];
    let partial = "";
    child.stdout.on("data", data => {
      const at = performance.now() - started;
      partial += data;
      const parts = partial.split("\n");
      partial = parts.pop();
      for (const text of parts) lines.push({ at, text });
    });
    const timer = setTimeout(() => { child.kill("SIGKILL"); reject(new Error("the command line took too long")); }, kWaitMs);
    child.on("exit", status => {
      clearTimeout(timer);
      const whole = performance.now() - started;
      const at = pattern => (lines.find(l => pattern.test(l.text)) || { at: NaN }).at;
      resolve({ status, whole, update: at(/^Updated (successful|failed)!$/) - at(/^firmware V/),
        ending: (lines.find(l => /^Updated /.test(l.text)) || {}).text, flash: fs.readFileSync(flashFile) });
    });
  });
}

// In the page before its scripts: when each of its boxes opened and closed, on the page's clock.
const kRecorder = `(() => {
  window.__boxes = [];
  document.addEventListener("DOMContentLoaded", () => {
    const box = document.getElementById("box");
    new MutationObserver(() => window.__boxes.push({ at: performance.now(), open: box.open,
      text: document.getElementById("box-text").textContent })).observe(box, { attributes: true, attributeFilter: ["open"] });
    new MutationObserver(() => { if (document.body.dataset.ready === "1" && !window.__readyAt) window.__readyAt = performance.now(); })
      .observe(document.body, { attributes: true, attributeFilter: ["data-ready"] });
  });
})();`;

// One update through the page's own controls; from the confirmation's OK to the ending's box, on the page's clock.
async function runPage(browser, url) {
  const script = fs.readFileSync(path.join(kTestDir, "standin-page.js"), "utf8") + "\n" + kRecorder;
  const page = await openPage(browser, url, script);
  try {
    await page.waitFor("document.body.dataset.ready === '1' && !document.getElementById('update').disabled",
      "the controller to be identified", kWaitMs);
    await page.click("#update");
    await page.waitFor("!document.getElementById('file-step').hidden", "the file's question", kWaitMs);
    await page.setFile("#file", firmware);
    for (;;) {
      await page.waitFor("document.getElementById('box').open || document.body.dataset.updates === '1'",
        "a question or the ending", kWaitMs);
      if (!(await page.evaluate("document.getElementById('box').open"))) break;
      await page.click("#box-ok");
      await page.waitFor("!document.getElementById('box').open", "the box to close", kWaitMs);
    }
    const boxes = await page.evaluate("window.__boxes");
    const confirmed = boxes.find(b => !b.open);
    const ending = boxes.find(b => b.open && /^Updated /.test(b.text));
    if (!confirmed || !ending) throw new Error(`the page's boxes were not the confirmation and the ending: ${JSON.stringify(boxes)}`);
    const sim = await page.evaluate(`new Promise(resolve => {
      const channel = new BroadcastChannel('morvane-standin');
      channel.onmessage = event => { if (event.data.type === 'flash') resolve(event.data); };
      channel.postMessage({ type: 'flash?' }); })`, kWaitMs);
    return { update: ending.at - confirmed.at, ending: ending.text, flash: Buffer.from(sim.base64, "base64") };
  } finally {
    await page.close();
  }
}

async function measureUpdates(scratch) {
  const current = { config: null };
  const server = await serve(site, standin, cspOf(site), standInFiles(site, () => current.config));
  const url = `http://127.0.0.1:${server.address().port}/`;
  const browser = new Browser({ lang: "en-US" });
  const rows = [];
  try {
    for (const [index, testCase] of cases.entries()) {
      // MORVANE_WEB_CASE=TEXT measures only the cases whose names hold TEXT.
      if (process.env.MORVANE_WEB_CASE && !testCase.name.includes(process.env.MORVANE_WEB_CASE)) continue;
      const work = path.join(scratch, String(index));
      const before = testCase.flashedBefore ? (await runCli(path.join(work, "before"), testCase.sim, null)).flash : null;
      const cliTimes = [];
      const cliWholes = [];
      const pageTimes = [];
      for (let run = 0; run < runs; ++run) {
        // Side by side, run by run, so a change in the machine's load falls on both.
        const expected = await runCli(path.join(work, "cli"), testCase.sim, before);
        cliTimes.push(expected.update);
        cliWholes.push(expected.whole);
        current.config = { options: testCase.sim, granted: true, flash: before ? before.toString("base64") : null };
        const got = await runPage(browser, url);
        if (got.ending !== expected.ending || Buffer.compare(got.flash, expected.flash) !== 0) {
          throw new Error(`${testCase.name}: the page ended "${got.ending}" with ${Buffer.compare(got.flash, expected.flash)
            ? "another" : "the same"} flash; the command line "${expected.ending}"`);
        }
        pageTimes.push(got.update);
      }
      const row = { name: testCase.name, cli: median(cliTimes), cliWhole: median(cliWholes), page: median(pageTimes),
        pageMin: Math.min(...pageTimes), pageMax: Math.max(...pageTimes), cliMin: Math.min(...cliTimes),
        cliMax: Math.max(...cliTimes) };
      rows.push(row);
      console.log(`${row.name}: page ${row.page.toFixed(1)} ms (${row.pageMin.toFixed(1)}-${row.pageMax.toFixed(1)}), ` +
        `command line ${row.cli.toFixed(1)} ms (${row.cliMin.toFixed(1)}-${row.cliMax.toFixed(1)}; whole process ` +
        `${row.cliWhole.toFixed(1)} ms): ${(row.page / row.cli).toFixed(3)}x, ${(row.page - row.cli).toFixed(1)} ms more`);
    }
  } finally {
    await browser.close();
    server.close();
  }
  return rows;
}

// Each run in a browser of its own, as a first visit: nothing compiled or cached before.
async function measurePaint() {
  const server = await serve(site, site, cspOf(site));
  const url = `http://127.0.0.1:${server.address().port}/`;
  const samples = [];
  try {
    for (let run = 0; run < runs; ++run) {
      const browser = new Browser({ lang: "en-US" });
      try {
        const page = await openPage(browser, url, kRecorder);
        await page.waitFor("window.__readyAt && performance.getEntriesByType('paint').length >= 2",
          "the first paint and the worker", kWaitMs);
        samples.push(await page.evaluate(`(() => {
          const paint = Object.fromEntries(performance.getEntriesByType("paint").map(e => [e.name, e.startTime]));
          const navigation = performance.getEntriesByType("navigation")[0];
          return { firstPaint: paint["first-paint"], firstContentfulPaint: paint["first-contentful-paint"],
            domContentLoaded: navigation.domContentLoadedEventEnd, load: navigation.loadEventEnd, ready: window.__readyAt };
        })()`));
      } finally {
        await browser.close();
      }
    }
  } finally {
    server.close();
  }
  const summary = {};
  for (const key of Object.keys(samples[0])) summary[key] = median(samples.map(s => s[key]));
  console.log(`first paint ${summary.firstPaint.toFixed(1)} ms, first contentful paint ` +
    `${summary.firstContentfulPaint.toFixed(1)} ms, DOMContentLoaded ${summary.domContentLoaded.toFixed(1)} ms, ` +
    `load ${summary.load.toFixed(1)} ms, the worker ready (core compiled and started) ${summary.ready.toFixed(1)} ms ` +
    `(medians of ${runs} first visits, from the navigation's start)`);
  return summary;
}

function sizes() {
  const files = fs.readdirSync(site).sort();
  let raw = 0;
  let packed = 0;
  for (const name of files) {
    const bytes = fs.readFileSync(path.join(site, name));
    const gzipped = zlib.gzipSync(bytes, { level: 9 }).length;
    raw += bytes.length;
    packed += gzipped;
    console.log(`  ${name.padEnd(20)} ${String(bytes.length).padStart(8)} bytes, ${String(gzipped).padStart(7)} with gzip -9`);
  }
  console.log(`  ${"the folder".padEnd(20)} ${String(raw).padStart(8)} bytes, ${String(packed).padStart(7)} with gzip -9`);
}

async function main() {
  for (const file of [site, standin, cli, firmware]) {
    if (!fs.existsSync(file)) throw new Error(`no ${file}`);
  }
  console.log("The folder's files:");
  sizes();
  const scratch = fs.mkdtempSync(path.join(os.tmpdir(), "morvane-page-bench-"));
  try {
    if (!process.env.MORVANE_WEB_CASE) await measurePaint();
    await measureUpdates(scratch);
  } finally {
    fs.rmSync(scratch, { recursive: true, force: true });
  }
}

main().catch(error => {
  console.error(error.stack || error);
  process.exit(1);
});
