#!/usr/bin/env node
// The page against the command line, case by case: headless Chromium drives the
// real page (its button, its file picker, its questions) while a stand-in
// HIDDevice answers with the project's simulated controller in WebAssembly,
// set up as --simulate is; each case must end in the command line's text, the
// same update log (1.txt, byte for byte) and the same flash.
//   check-page.js SITE STANDIN CLI FIRMWARE
"use strict";

const { execFileSync, spawnSync } = require("child_process");
const fs = require("fs");
const os = require("os");
const path = require("path");
const { Browser, openPage, serve } = require("./browser.js");

const [site, standin, cli, firmware] = process.argv.slice(2);
if (!firmware) {
  console.error("usage: check-page.js SITE STANDIN CLI FIRMWARE");
  process.exit(2);
}

// Under a loaded machine a whole update takes seconds; nothing here waits unbounded.
const kUpdateMs = 120000;
const kStepMs = 30000;

const cases = [
  { name: "0x710E, both sections, chosen in the chooser", sim: ["sim-pid=710E"], chooser: true,
    ending: "Updated successful!" },
  { name: "0x710C taking section 2 alone", sim: ["sim-pid=710C", "sim-version=whole:5"], ending: "Updated successful!" },
  { name: "every page already matching", sim: ["sim-pid=710E"], flashedBefore: true, ending: "Updated successful!" },
  { name: "writes that do not stick", sim: ["sim-pid=710E", "sim-fault=no-stick"], ending: /^Updated failed!/ },
  { name: "unplugged mid-update", sim: ["sim-pid=710E", "sim-fault=unplug=300"], ending: /^Updated failed!/ },
  { name: "a stray report at identification", sim: ["sim-pid=710C", "sim-fault=stray-report"],
    ending: "Updated successful!" },
  { name: "late queries", sim: ["sim-pid=710E", "sim-fault=late-queries=300"], ending: "Updated successful!" },
];

function cspOf(siteDir) {
  const html = fs.readFileSync(path.join(siteDir, "index.html"), "utf8");
  return /http-equiv="Content-Security-Policy" content="([^"]+)"/.exec(html)[1];
}

// The command line on the same case: a copy of the program in a folder of its
// own, so its log lies beside it; its flash kept in a file.
function runCli(work, simOptions, flashBefore) {
  fs.mkdirSync(work, { recursive: true });
  const program = path.join(work, "morvane-update");
  fs.copyFileSync(cli, program);
  fs.chmodSync(program, 0o755);
  const flashFile = path.join(work, "flash.bin");
  if (flashBefore) fs.writeFileSync(flashFile, flashBefore);
  const args = ["flash", "--yes", "--simulate", ...simOptions.map(o => "--" + o), `--sim-flash=${flashFile}`, firmware];
  const run = spawnSync(program, args, { encoding: "utf8", timeout: kUpdateMs, cwd: work });
  if (run.error) throw run.error;
  const logFile = path.join(work, "1.txt");
  return { status: run.status, output: run.stdout + run.stderr, flash: fs.readFileSync(flashFile),
    log: fs.existsSync(logFile) ? fs.readFileSync(logFile) : Buffer.alloc(0) };
}

// What the tests' server says beyond the folder: the worker with the stand-in
// loaded first, the stand-in itself, and the case it plays.
function standInFiles(current) {
  return pathname => {
    if (pathname === "/worker.js") {
      return 'importScripts("/standin/standin-worker.js");\n' + fs.readFileSync(path.join(site, "worker.js"), "utf8");
    }
    if (pathname === "/standin/standin-worker.js") return fs.readFileSync(path.join(__dirname, "standin-worker.js"), "utf8");
    if (pathname === "/standin/case.js") return "self.STANDIN_CASE = " + JSON.stringify(current.config) + ";\n";
    return null;
  };
}

async function runPage(browser, url, chooser) {
  const page = await openPage(browser, url, fs.readFileSync(path.join(__dirname, "standin-page.js"), "utf8"));
  try {
    await page.waitFor("document.body.dataset.ready === '1'", "the worker to be ready", kStepMs);
    if (!chooser) await page.waitFor("!document.getElementById('update').disabled", "the controller to be identified", kStepMs);
    const title = await page.evaluate("document.title");
    await page.click("#update");
    if (chooser) {
      await page.waitFor("window.__standinAsked.length > 0", "the chooser to be asked", kStepMs);
    }
    await page.waitFor("!document.getElementById('file-step').hidden", "the file's question", kUpdateMs);
    await page.setFile("#file", firmware);
    const boxes = [];
    // Every box answered OK, as the command line's --yes does, until the click's ending.
    for (;;) {
      await page.waitFor("document.getElementById('box').open || document.body.dataset.updates === '1'",
        "a question or the ending", kUpdateMs);
      if (!(await page.evaluate("document.getElementById('box').open"))) break;
      boxes.push(await page.evaluate("document.getElementById('box-text').textContent"));
      await page.click("#box-ok");
      await page.waitFor("!document.getElementById('box').open", "the box to close", kStepMs);
    }
    const asked = await page.evaluate("window.__standinAsked");
    const log = await page.evaluate(`(async () => {
      const link = document.getElementById('log');
      if (document.getElementById('log-place').hidden) return null;
      const bytes = new Uint8Array(await (await fetch(link.href)).arrayBuffer());
      let text = ''; for (const b of bytes) text += String.fromCharCode(b); return btoa(text); })()`);
    const sim = await page.evaluate(`new Promise(resolve => {
      const channel = new BroadcastChannel('morvane-standin');
      channel.onmessage = event => { if (event.data.type === 'flash') resolve(event.data); };
      channel.postMessage({ type: 'flash?' }); })`, kStepMs);
    const state = await page.evaluate(`({ caption: document.getElementById('caption').textContent,
      success: !document.getElementById('success').hidden, notice: document.getElementById('notice').textContent,
      button: !document.getElementById('update').disabled, progress: document.getElementById('progress').value })`);
    return { title, boxes, asked, state, log: log === null ? null : Buffer.from(log, "base64"),
      flash: Buffer.from(sim.base64, "base64"), malformed: sim.malformed };
  } finally {
    await page.close();
  }
}

function check(failures, name, ok, detail) {
  if (!ok) failures.push(`${name}: ${detail}`);
}

async function main() {
  const current = { config: null };
  const server = await serve(site, standin, cspOf(site), standInFiles(current));
  const url = `http://localhost:${server.address().port}/`;
  const scratch = fs.mkdtempSync(path.join(os.tmpdir(), "morvane-page-"));
  const browser = new Browser({ lang: "en-US" });
  let passed = 0;
  let failed = 0;
  try {
    for (const [index, testCase] of cases.entries()) {
      const failures = [];
      const work = path.join(scratch, String(index));
      let flashBefore = null;
      if (testCase.flashedBefore) flashBefore = runCli(path.join(work, "before"), testCase.sim, null).flash;
      const expected = runCli(path.join(work, "cli"), testCase.sim, flashBefore);
      current.config = { options: testCase.sim, granted: !testCase.chooser,
        flash: flashBefore ? flashBefore.toString("base64") : null };
      let got = null;
      try {
        got = await runPage(browser, url, testCase.chooser);
      } catch (error) {
        failures.push(String(error.message || error));
      }
      if (got) {
        const ending = got.boxes[got.boxes.length - 1] || "";
        const endingOk = testCase.ending instanceof RegExp ? testCase.ending.test(ending) : ending === testCase.ending;
        check(failures, "the ending", endingOk, JSON.stringify(got.boxes));
        // The command line says the same ending in the same words.
        check(failures, "the command line's words", expected.output.includes(ending.split("\n")[0]),
          `page: ${JSON.stringify(ending)}; command line: ${JSON.stringify(expected.output)}`);
        check(failures, "the confirmation names the file's version", /firmware V\d/.test(got.boxes[0] || "") || got.boxes.length === 1,
          JSON.stringify(got.boxes[0]));
        check(failures, "the log", got.log !== null && Buffer.compare(got.log, expected.log) === 0,
          `page ${got.log ? got.log.length : "none"} bytes, command line ${expected.log.length} bytes`);
        check(failures, "the flash", Buffer.compare(got.flash, expected.flash) === 0, "differs from the command line's");
        check(failures, "no malformed frame", got.malformed === 0, `${got.malformed} refused`);
        check(failures, "the title named the version", /\(Device: v/.test(got.title), JSON.stringify(got.title));
        if (testCase.chooser) {
          check(failures, "the chooser's filters", JSON.stringify(got.asked) === JSON.stringify([{ filters: [
            { vendorId: 0x3a73, productId: 0x710e }, { vendorId: 0x3a73, productId: 0x710c }] }]), JSON.stringify(got.asked));
        }
      }
      if (failures.length === 0) {
        ++passed;
        console.log(`ok   ${testCase.name}`);
      } else {
        ++failed;
        console.log(`FAIL ${testCase.name}\n     ${failures.join("\n     ")}`);
      }
    }
  } finally {
    await browser.close();
    server.close();
    fs.rmSync(scratch, { recursive: true, force: true });
  }
  console.log(`${passed} passed, ${failed} failed`);
  process.exit(failed === 0 ? 0 : 1);
}

main().catch(error => {
  console.error(error.stack || error);
  process.exit(1);
});
