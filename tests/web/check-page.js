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
const { Browser, cspOf, openPage, serve, standInFiles } = require("./browser.js");

const [site, standin, cli, firmware] = process.argv.slice(2).map(arg => path.resolve(arg));
if (process.argv.length < 6) {
  console.error("usage: check-page.js SITE STANDIN CLI FIRMWARE");
  process.exit(2);
}

for (const [what, file] of [["the page's folder", site], ["the stand-in", standin], ["the command line", cli],
  ["the sample firmware", firmware]]) {
  if (!fs.existsSync(file)) {
    console.error(`no ${what} at ${file} (the command line and the sample come from the dev build: ` +
      "cmake --build --preset dev)");
    process.exit(2);
  }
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
  // The cause quotes the system's own words for the failed write: the browser's
  // (the stand-in's, as Chromium words it) where the command line has errno's.
  { name: "unplugged mid-update", sim: ["sim-pid=710E", "sim-fault=unplug=300"], ending: /^Updated failed!/,
    systemWords: ["(write: No such device)", "(write: Failed to write the report.)"] },
  { name: "a stray report at identification", sim: ["sim-pid=710C", "sim-fault=stray-report"],
    ending: "Updated successful!" },
  { name: "late queries", sim: ["sim-pid=710E", "sim-fault=late-queries=300"], ending: "Updated successful!" },
  // The file dropped on the page in place of the click and the picker: refused
  // when it is not one .dat file, then the click's own confirmation.
  { name: "0x710C taking section 2 alone, its file dropped on the idle page",
    sim: ["sim-pid=710C", "sim-version=whole:5"], drop: "idle", ending: "Updated successful!" },
  { name: "nothing granted: a drop asks for the controller, then takes the file", sim: ["sim-pid=710E"],
    chooser: true, drop: "idle", ending: "Updated successful!" },
  // At the file question a drop is the answer; at the confirmation it is refused.
  { name: "0x710E, its file dropped at the file question", sim: ["sim-pid=710E"], drop: "asked",
    ending: "Updated successful!" },
  // The screen's lock: let go by the browser when the tab is hidden, taken again when it is back;
  // refused, or with no Wake Lock API at all, the update goes on.
  { name: "the tab hidden and shown again mid-update", sim: ["sim-pid=710E"], hideMidUpdate: true,
    ending: "Updated successful!" },
  { name: "the screen's lock refused", sim: ["sim-pid=710C", "sim-version=whole:5"], wakeLock: "refused",
    ending: "Updated successful!" },
  { name: "a browser without the Wake Lock API", sim: ["sim-pid=710E", "sim-fault=no-stick"], wakeLock: "absent",
    ending: /^Updated failed!/ },
  // A 0x710C whose version never comes in time: the window's button stays off, and a drop is no click either.
  { name: "a drop while the button takes no click", sim: ["sim-pid=710C", "sim-fault=late-version=60000"],
    buttonOff: true },
  // Not the command line's case: the page's own machinery failing mid-update.
  { name: "the core failing mid-update", sim: ["sim-pid=710E"], coreFails: 30 },
  // Granted on an earlier visit, plugged in while the page is open: found and identified with no chooser.
  { name: "0x710C plugged in while the page is open", sim: ["sim-pid=710C"], pluggedLater: true,
    ending: "Updated successful!" },
  // Not the command line's case: what the browser refuses (on Linux, a node the user may not open).
  { name: "a controller the browser may not open", sim: ["sim-pid=710E"], refused: true },
  // The window's language follows the browser's first one: Chinese for Chinese (PRC) alone.
  { name: "the page in Chinese for zh-CN", sim: ["sim-pid=710E"], language: "zh-CN", chinese: true },
  { name: "the page in English for zh-TW", sim: ["sim-pid=710E"], language: "zh-TW", chinese: false },
  // Where the browser gives the page no WebHID: the real page and worker, no stand-in.
  { name: "a browser without WebHID", plain: { args: ["--disable-blink-features=WebHID"] }, language: "en-US",
    says: [/it has no WebHID/, /Firefox and Safari have no WebHID/] },
  { name: "a browser without WebHID, in Chinese", plain: { args: ["--disable-blink-features=WebHID"] },
    language: "zh-CN", says: [/[\u4e00-\u9fff]/, /WebHID/, /Firefox/] },
  { name: "a page not in a secure context", plain: { host: "morvane.test" }, language: "en-US",
    says: [/over HTTPS or from localhost/] },
  { name: "a page not in a secure context, in Chinese", plain: { host: "morvane.test" }, language: "zh-CN",
    says: [/[\u4e00-\u9fff]/, /HTTPS/, /localhost/] },
];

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
  const startedAt = Date.now();
  const run = spawnSync(program, args, { encoding: "utf8", timeout: kUpdateMs, cwd: work });
  const ms = Date.now() - startedAt;
  if (run.error) throw run.error;
  const logFile = path.join(work, "1.txt");
  return { status: run.status, ms, output: run.stdout + run.stderr, flash: fs.readFileSync(flashFile),
    log: fs.existsSync(logFile) ? fs.readFileSync(logFile) : Buffer.alloc(0) };
}

// The page's stand-ins, set up for the case.
function standInPage(testCase = {}) {
  const config = { wakeLock: testCase.wakeLock || "granted", hideMidUpdate: !!testCase.hideMidUpdate };
  return `window.__standinCase = ${JSON.stringify(config)};\n` +
    fs.readFileSync(path.join(__dirname, "standin-page.js"), "utf8");
}

const kDropBusy = "An update is running: the dropped file was not taken.";

// Drops that are no firmware file: refused with the page's sentence, nothing sent to the worker.
async function dropRefused(page, files, notes) {
  const sent = await page.evaluate("window.__standinSeen.filter(e => e.what === 'sent').length");
  const other = path.basename(files.find(f => !f.endsWith(".dat")) || "");
  const sentence = files.length === 1 ? `${other} is not a firmware file (.dat).` : "Drop one firmware file (.dat).";
  await page.drop("#window", files);
  await page.waitFor(`document.getElementById('notice').textContent === ${JSON.stringify(sentence)}`,
    `the refusal of ${JSON.stringify(files.map(f => path.basename(f)))}`, kStepMs);
  const after = await page.evaluate("window.__standinSeen.filter(e => e.what === 'sent').length");
  if (after !== sent) notes.push(`a refused drop sent the worker ${after - sent} message(s)`);
}

async function runPage(browser, url, testCase, downloads) {
  const chooser = testCase.chooser;
  const page = await openPage(browser, url, standInPage(testCase));
  const notes = [];
  const notFirmware = path.join(downloads, "..", "notes.txt");
  fs.mkdirSync(path.dirname(notFirmware), { recursive: true });
  fs.writeFileSync(notFirmware, "not a firmware file\n");
  try {
    await page.waitFor("document.body.dataset.ready === '1'", "the worker to be ready", kStepMs);
    if (testCase.pluggedLater) {
      const before = await page.evaluate("document.title");
      if (/\(Device:/.test(before)) throw new Error(`identified before it was plugged in: ${before}`);
      await page.evaluate("new BroadcastChannel('morvane-standin').postMessage({ type: 'plug' })");
      await page.waitFor("/\\(Device:/.test(document.title)", "the controller plugged in to be identified", kStepMs);
    }
    if (!chooser) await page.waitFor("!document.getElementById('update').disabled", "the controller to be identified", kStepMs);
    const title = await page.evaluate("document.title");
    const idleAsks = await page.evaluate("window.__standinAsksToLeave()");
    if (testCase.drop === "idle") {
      await dropRefused(page, [notFirmware], notes);
      await dropRefused(page, [firmware, notFirmware], notes);
      await page.drop("#window", [firmware]);
    } else {
      await page.click("#update");
    }
    if (chooser) {
      await page.waitFor("window.__standinAsked.length > 0", "the chooser to be asked", kStepMs);
    }
    if (testCase.drop !== "idle") {
      await page.waitFor("!document.getElementById('file-step').hidden", "the file's question", kUpdateMs);
    }
    if (testCase.drop === "asked") {
      await dropRefused(page, [notFirmware], notes);
      await dropRefused(page, [firmware, notFirmware], notes);
      if (await page.evaluate("document.getElementById('file-step').hidden")) notes.push("a refused drop ended the file question");
      await page.drop("#drop", [firmware]);
    } else if (testCase.drop !== "idle") {
      await page.setFile("#file", firmware);
    }
    const chosenAt = Date.now();
    const boxes = [];
    // Every box answered OK, as the command line's --yes does, until the click's ending.
    for (;;) {
      await page.waitFor("document.getElementById('box').open || document.body.dataset.updates === '1'",
        "a question or the ending", kUpdateMs);
      if (!(await page.evaluate("document.getElementById('box').open"))) break;
      boxes.push(await page.evaluate("document.getElementById('box-text').textContent"));
      if (testCase.drop === "asked" && boxes.length === 1) {
        // The confirmation is up: the update has begun, and a drop is no new choice.
        await page.drop("#box", [firmware]);
        await page.waitFor(`document.getElementById('notice').textContent === ${JSON.stringify(kDropBusy)}`,
          "the refusal of a drop at the confirmation", kStepMs);
        if (!(await page.evaluate("document.getElementById('box').open"))) notes.push("a drop closed the confirmation");
      }
      await page.click("#box-ok");
      await page.waitFor("!document.getElementById('box').open", "the box to close", kStepMs);
    }
    const updateMs = Date.now() - chosenAt;
    const asked = await page.evaluate("window.__standinAsked");
    // The log as a user saves it: the page's link, the browser's download.
    let log = null;
    let logName = null;
    if (!(await page.evaluate("document.getElementById('log-place').hidden"))) {
      const saved = await page.download("#log", downloads, kStepMs);
      logName = path.basename(saved);
      log = fs.readFileSync(saved);
    }
    const sim = await standInFlash(page);
    const state = await page.evaluate(`({ caption: document.getElementById('caption').textContent,
      success: !document.getElementById('success').hidden, notice: document.getElementById('notice').textContent,
      button: !document.getElementById('update').disabled, progress: document.getElementById('progress').value })`);
    const seen = await page.evaluate("window.__standinSeen");
    const endAsks = await page.evaluate("window.__standinAsksToLeave()");
    const dialogsMidUpdate = page.dialogs.length;
    await leave(page, notes);
    return { title, boxes, asked, state, log, logName, updateMs, seen, idleAsks, endAsks, dialogsMidUpdate,
      dialogs: page.dialogs.slice(), notes, flash: Buffer.from(sim.base64, "base64"), malformed: sim.malformed };
  } finally {
    await page.close();
  }
}

// Reloads the page once its update has ended: no question, the page loads anew.
async function leave(page, notes) {
  const asked = page.dialogs.length;
  await page.evaluate("window.__leaving = 1; setTimeout(() => location.reload(), 0); 1");
  const until = Date.now() + kStepMs;
  while (page.dialogs.length === asked) {
    if (await page.evaluate("!window.__leaving && document.readyState === 'complete'").catch(() => false)) return;
    if (Date.now() > until) {
      notes.push(`the reload after the ending did not happen within ${kStepMs} ms`);
      return;
    }
    await new Promise(r => setTimeout(r, 25));
  }
  notes.push("the reload after the ending asked first");
}

// What the page did from the click to its ending, against what an update must:
// the messages to its worker, the screen's lock, the question before leaving, drops.
function checkSteps(failures, testCase, got, ended) {
  const seen = got.seen;
  const at = what => seen.findIndex(e => e.what === what);
  const sent = seen.filter(e => e.what === "sent").map(e => e.type);
  const expectedSent = [testCase.chooser ? "granted" : "update", "file", "boxAnswer"].concat(ended ? ["boxAnswer"] : []);
  check(failures, "what the page sent its worker", JSON.stringify(sent) === JSON.stringify(expectedSent),
    `${JSON.stringify(sent)}, expected ${JSON.stringify(expectedSent)}`);
  check(failures, "the idle page's question before leaving", got.idleAsks === false && got.endAsks === false,
    `before the click ${got.idleAsks}, after the ending ${got.endAsks}`);
  const boxes = seen.filter(e => e.what === "box");
  const confirmation = boxes[0];
  check(failures, "the confirmation", confirmation && !confirmation.asks && confirmation.held === 0,
    `leaving asks ${confirmation && confirmation.asks}, locks held ${confirmation && confirmation.held}`);
  const moving = seen.filter(e => e.what === "progress" && e.value >= 1);
  // Every step of the bar before the ending asks before leaving.
  const ending = ended ? seen.lastIndexOf(boxes[boxes.length - 1]) : seen.length;
  const early = seen.slice(0, ending).filter(e => e.what === "progress" && e.value >= 1 && !e.asks);
  check(failures, "the question before leaving mid-update", moving.length > 0 && early.length === 0,
    `${moving.length} steps of the bar, ${early.length} that would not ask: ${JSON.stringify(early.slice(0, 3))}`);
  if (ended) {
    check(failures, "the ending's box", !seen[ending].asks && seen[ending].held === 0,
      `leaving asks ${seen[ending].asks}, locks held ${seen[ending].held}`);
  }
  check(failures, "the reload mid-update", got.dialogsMidUpdate === 1 && got.dialogs.length === 1 &&
    got.dialogs[0].type === "beforeunload", JSON.stringify(got.dialogs));
  const requests = seen.filter(e => e.what === "request").length;
  const refused = seen.filter(e => e.what === "refused").length;
  const lets = seen.filter(e => e.what === "release" || e.what === "let go").length;
  const mode = testCase.wakeLock || "granted";
  const wanted = mode === "granted" ? (testCase.hideMidUpdate ? 2 : 1) : 0;
  check(failures, "the screen's lock", requests === wanted && lets === requests &&
    (mode !== "refused" || refused >= 1) && (mode !== "absent" || refused === 0) &&
    seen[seen.length - 1].held === 0 && at("request") < 0 === (wanted === 0) &&
    (wanted === 0 || at("request") > at("answered")),
    `${mode}: ${requests} requests, ${refused} refused, ${lets} let go: ` +
    JSON.stringify(seen.filter(e => !["progress", "sent"].includes(e.what)).map(e => e.what)));
  if (testCase.hideMidUpdate) {
    const shown = at("shown");
    const again = seen.findIndex((e, i) => i > shown && e.what === "request");
    check(failures, "the lock taken again when the tab is back", shown > 0 && again > shown && again < ending,
      JSON.stringify(seen.filter(e => !["progress", "sent"].includes(e.what)).map(e => e.what)));
  }
  const dropped = seen.find(e => e.what === "dropped");
  check(failures, "a drop mid-update", dropped && dropped.prevented && dropped.notice === kDropBusy,
    JSON.stringify(dropped));
  if (testCase.drop === "idle") {
    check(failures, "the dropped file in place of the picker", at("file asked") < 0, "the file was asked for");
  }
  // A browser shows its chooser only while the page handles a user's gesture (the click, or the drop).
  const choosers = seen.filter(e => e.what === "chooser");
  check(failures, "the chooser within the user's gesture", choosers.length === (testCase.chooser ? 1 : 0) &&
    choosers.every(e => e.gesture), JSON.stringify(choosers));
  for (const note of got.notes) failures.push(note);
}

function check(failures, name, ok, detail) {
  if (!ok) failures.push(`${name}: ${detail}`);
}

// The stand-in's flash, its count of malformed frames and of reports the page sent.
function standInFlash(page) {
  return page.evaluate(`new Promise(resolve => {
    const channel = new BroadcastChannel('morvane-standin');
    channel.onmessage = event => { if (event.data.type === 'flash') resolve(event.data); };
    channel.postMessage({ type: 'flash?' }); })`, kStepMs);
}

// A granted controller that the browser will not open: the page says why and
// what to do, as the command line does, and sends nothing.
async function checkRefused(browser, url, testCase, current) {
  const failures = [];
  current.config = { options: testCase.sim, granted: true, denyOpen: true, flash: null };
  const page = await openPage(browser, url, standInPage());
  try {
    await page.waitFor("document.body.dataset.ready === '1'", "the worker to be ready", kStepMs);
    const notice = await page.evaluate("document.getElementById('notice').textContent");
    const lines = notice.split("\n");
    check(failures, "the reason", lines[0] === "The controller is there, but the browser could not open it " +
      "(Failed to open the device.).", JSON.stringify(lines[0]));
    check(failures, "the rule and its two commands", lines[1] === "On Linux the browser may open it only with the " +
      "udev rule in place:" && /70-morvane-update\.rules/.test(lines[2]) &&
      lines.includes("  sudo udevadm control --reload") && lines.includes("  sudo udevadm trigger"), JSON.stringify(notice));
    const sim = await standInFlash(page);
    check(failures, "nothing sent", sim.reportsSent === 0, `${sim.reportsSent} reports`);
  } catch (error) {
    failures.push(String(error.message || error));
  } finally {
    await page.close();
  }
  return failures;
}

// The idle page in a browser of its own whose first language is the case's.
async function checkLanguage(url, testCase, current) {
  const failures = [];
  current.config = { options: testCase.sim, granted: true, flash: null };
  const browser = new Browser({ lang: testCase.language });
  try {
    const page = await openPage(browser, url, standInPage());
    await page.waitFor("document.body.dataset.ready === '1'", "the worker to be ready", kStepMs);
    const seen = await page.evaluate(`({ first: navigator.languages[0], lang: document.documentElement.lang,
      instructions: document.getElementById('instructions').textContent,
      file: document.getElementById('file-label').textContent })`);
    const han = /[\u4e00-\u9fff]/;
    check(failures, "the browser's first language", seen.first === testCase.language, JSON.stringify(seen.first));
    check(failures, "the page's language", seen.lang === (testCase.chinese ? "zh-CN" : "en"), JSON.stringify(seen.lang));
    check(failures, "the window's instructions", han.test(seen.instructions) === testCase.chinese,
      JSON.stringify(seen.instructions));
    check(failures, "the page's own words", han.test(seen.file) === testCase.chinese, JSON.stringify(seen.file));
  } catch (error) {
    failures.push(String(error.message || error));
  } finally {
    await browser.close();
  }
  return failures;
}

// The real page where the browser gives it no WebHID (none built in, or a page that
// is not a secure context): the page's sentence, the button off, and the worker up.
async function checkPlain(port, testCase) {
  const failures = [];
  const args = (testCase.plain.args || []).slice();
  const host = testCase.plain.host || "localhost";
  if (testCase.plain.host) args.push(`--host-resolver-rules=MAP ${host} 127.0.0.1`);
  const browser = new Browser({ lang: testCase.language, args });
  try {
    const page = await openPage(browser, `http://${host}:${port}/`);
    await page.waitFor("document.body.dataset.ready === '1'", "the worker to be ready", kStepMs);
    const seen = await page.evaluate(`({ hid: !!navigator.hid, secure: window.isSecureContext,
      notice: document.getElementById('notice').textContent, off: document.getElementById('update').disabled })`);
    check(failures, "the browser's WebHID gone", !seen.hid, JSON.stringify(seen));
    check(failures, "a secure context", seen.secure === !testCase.plain.host, JSON.stringify(seen));
    for (const pattern of testCase.says) check(failures, `the sentence (${pattern})`, pattern.test(seen.notice), JSON.stringify(seen.notice));
    check(failures, "the button off", seen.off, JSON.stringify(seen));
  } catch (error) {
    failures.push(String(error.message || error));
  } finally {
    await browser.close();
  }
  return failures;
}

// The idle page whose button is off: a dropped firmware file is refused with the
// page's sentence, and the worker is sent nothing.
async function checkDropNotNow(browser, url, testCase, current) {
  const failures = [];
  current.config = { options: testCase.sim, granted: true, flash: null };
  const page = await openPage(browser, url, standInPage(testCase));
  try {
    await page.waitFor("document.body.dataset.ready === '1'", "the worker to be ready", kUpdateMs);
    const off = await page.evaluate("document.getElementById('update').disabled");
    check(failures, "the button off", off, "the button takes a click");
    await page.drop("#window", [firmware]);
    const sentence = "The update cannot start now: the dropped file was not taken.";
    await page.waitFor(`document.getElementById('notice').textContent === ${JSON.stringify(sentence)}`,
      "the refusal of the drop", kStepMs);
    // What a wrongly taken drop would have set going has its time to show.
    await new Promise(resolve => setTimeout(resolve, 500));
    const seen = await page.evaluate("window.__standinSeen");
    const sent = seen.filter(e => e.what === "sent");
    check(failures, "nothing sent", sent.length === 0, JSON.stringify(sent));
    check(failures, "no file question", !seen.some(e => e.what === "file asked"), "the file was asked for");
  } catch (error) {
    failures.push(String(error.message || error));
  } finally {
    await page.close();
  }
  return failures;
}

// The core failing mid-update (a call into it throws): the page says so, and
// lets the screen's lock and the question before leaving go with it.
async function checkCoreFailure(browser, url, testCase, current) {
  const failures = [];
  current.config = { options: testCase.sim, granted: true, flash: null, coreFails: testCase.coreFails };
  const page = await openPage(browser, url, standInPage(testCase));
  try {
    await page.waitFor("document.body.dataset.ready === '1' && !document.getElementById('update').disabled",
      "the controller to be identified", kStepMs);
    const idleAsks = await page.evaluate("window.__standinAsksToLeave()");
    await page.click("#update");
    await page.waitFor("!document.getElementById('file-step').hidden", "the file's question", kUpdateMs);
    await page.setFile("#file", firmware);
    await page.waitFor("document.getElementById('box').open", "the confirmation", kUpdateMs);
    await page.click("#box-ok");
    await page.waitFor("document.getElementById('notice').textContent.startsWith('The page stopped working: ')",
      "the page to tell its fault", kUpdateMs);
    const seen = await page.evaluate("window.__standinSeen");
    const endAsks = await page.evaluate("window.__standinAsksToLeave()");
    const dialogsMidUpdate = page.dialogs.length;
    const notes = [];
    await leave(page, notes);
    checkSteps(failures, testCase, { seen, idleAsks, endAsks, dialogsMidUpdate, dialogs: page.dialogs.slice(), notes },
      false);
  } catch (error) {
    failures.push(String(error.message || error));
  } finally {
    await page.close();
  }
  return failures;
}

// One update through the page against the command line's on the same case; the failures.
async function checkUpdate(browser, url, work, testCase, current) {
  const failures = [];
  let flashBefore = null;
  if (testCase.flashedBefore) flashBefore = runCli(path.join(work, "before"), testCase.sim, null).flash;
  const expected = runCli(path.join(work, "cli"), testCase.sim, flashBefore);
  if (testCase.systemWords) {
    const [theirs, ours] = testCase.systemWords;
    const text = expected.log.toString("utf16le");
    if (!text.includes(theirs)) throw new Error(`${testCase.name}: the command line's log lacks ${theirs}`);
    expected.log = Buffer.from(text.replace(theirs, ours), "utf16le");
    expected.output = expected.output.replace(theirs, ours);
  }
  current.config = { options: testCase.sim, granted: !testCase.chooser, unplugged: !!testCase.pluggedLater,
    flash: flashBefore ? flashBefore.toString("base64") : null };
  let got = null;
  try {
    got = await runPage(browser, url, testCase, path.join(work, "downloads"));
  } catch (error) {
    failures.push(String(error.message || error));
  }
  if (got) {
    // What the command line says for the case: its confirmation, its ending, its cause, its last progress.
    const lineOf = pattern => (pattern.exec(expected.output) || [null, null])[1];
    const confirmation = lineOf(/^(firmware V.*)$/m);
    const ending = lineOf(/^(Updated (?:successful|failed)!)$/m);
    const cause = lineOf(/^Cause: (.*)$/m);
    const progress = [...expected.output.matchAll(/^progress (\d+)%$/gm)].map(m => Number(m[1]));
    const succeeded = ending === "Updated successful!";
    check(failures, "the case's ending", testCase.ending instanceof RegExp ? testCase.ending.test(ending)
      : ending === testCase.ending, `command line: ${JSON.stringify(expected.output)}`);
    check(failures, "the command line's exit", (expected.status === 0) === succeeded, String(expected.status));
    check(failures, "the boxes", JSON.stringify(got.boxes) === JSON.stringify([confirmation, ending]),
      `page ${JSON.stringify(got.boxes)}, command line ${JSON.stringify([confirmation, ending])}`);
    check(failures, "the cause", got.state.notice === (cause === null ? "" : "Cause: " + cause),
      `page ${JSON.stringify(got.state.notice)}, command line ${JSON.stringify(cause)}`);
    check(failures, "the success text", got.state.success === succeeded, String(got.state.success));
    // The window puts the bar back to 0 on success; a failure leaves it where the flow was.
    const bar = succeeded ? 0 : progress[progress.length - 1] || 0;
    check(failures, "the progress bar", got.state.progress === bar, `page ${got.state.progress}, expected ${bar}`);
    check(failures, "the log", got.log !== null && Buffer.compare(got.log, expected.log) === 0,
      `page ${got.log ? got.log.length : "none"} bytes, command line ${expected.log.length} bytes:\n` +
      `     page: ${JSON.stringify(got.log ? got.log.toString("utf16le") : null)}\n` +
      `     command line: ${JSON.stringify(expected.log.toString("utf16le"))}`);
    check(failures, "the flash", Buffer.compare(got.flash, expected.flash) === 0, "differs from the command line's");
    check(failures, "no malformed frame", got.malformed === 0, `${got.malformed} refused`);
    // Only a 0x710C is asked for its version, as the window asks only it; the
    // title names the version the command line read.
    const version = lineOf(/^Controller 0x710C at .*, firmware (v.*)$/m);
    const titled = (/ \(Device: (v[^)]*)\)$/.exec(got.title) || [null, null])[1];
    check(failures, "the title", titled === version, `page ${JSON.stringify(got.title)}, command line ${version}`);
    check(failures, "the log's name", got.logName === "1.txt", JSON.stringify(got.logName));
    // The chooser only when nothing granted is there, with the two products as its filters.
    const asked = testCase.chooser ? [{ filters: [{ vendorId: 0x3a73, productId: 0x710e },
      { vendorId: 0x3a73, productId: 0x710c }] }] : [];
    check(failures, "the chooser", JSON.stringify(got.asked) === JSON.stringify(asked), JSON.stringify(got.asked));
    checkSteps(failures, testCase, got, true);
  }
  if (process.env.MORVANE_WEB_SHOW && got) {
    // For a look, not a measure: the file's choice to the ending, against the command line's whole run.
    console.log(JSON.stringify({ boxes: got.boxes, state: got.state, title: got.title, cli: expected.output,
      status: expected.status, pageUpdateMs: got.updateMs, cliRunMs: expected.ms }, null, 1));
  }
  return failures;
}

async function main() {
  const current = { config: null };
  const server = await serve(site, standin, cspOf(site), standInFiles(site, () => current.config));
  const url = `http://localhost:${server.address().port}/`;
  // The folder as it is shipped, for the cases without the stand-in.
  const plainServer = await serve(site, standin, cspOf(site));
  const scratch = fs.mkdtempSync(path.join(os.tmpdir(), "morvane-page-"));
  const browser = new Browser({ lang: "en-US" });
  let passed = 0;
  let failed = 0;
  try {
    for (const [index, testCase] of cases.entries()) {
      // MORVANE_WEB_CASE=TEXT runs only the cases whose names hold TEXT.
      if (process.env.MORVANE_WEB_CASE && !testCase.name.includes(process.env.MORVANE_WEB_CASE)) continue;
      const work = path.join(scratch, String(index));
      const failures = testCase.plain ? await checkPlain(plainServer.address().port, testCase)
        : testCase.language ? await checkLanguage(url, testCase, current)
        : testCase.refused ? await checkRefused(browser, url, testCase, current)
          : testCase.coreFails ? await checkCoreFailure(browser, url, testCase, current)
            : testCase.buttonOff ? await checkDropNotNow(browser, url, testCase, current)
          : await checkUpdate(browser, url, work, testCase, current);
      if (failures.length === 0) {
        ++passed;
        console.log(`ok   ${testCase.name}`);
      } else {
        ++failed;
        console.log(`FAIL ${testCase.name}\n     ${failures.join("\n     ")}`);
      }
    }
    // The page asks only for its own files, and sends nothing (the firmware file stays in the browser).
    const siteFiles = new Set(fs.readdirSync(site).map(name => "/" + name).concat(["/"]));
    const strays = server.requests.concat(plainServer.requests).filter(r => r.method !== "GET" ||
      !(siteFiles.has(r.path) || r.path.startsWith("/standin/")));
    if (strays.length === 0) {
      ++passed;
      console.log(`ok   the page asks only for its own files (${server.requests.length + plainServer.requests.length} requests)`);
    } else {
      ++failed;
      console.log(`FAIL the page asks only for its own files\n     ${JSON.stringify(strays)}`);
    }
  } finally {
    await browser.close();
    server.close();
    plainServer.close();
    fs.rmSync(scratch, { recursive: true, force: true });
  }
  console.log(`${passed} passed, ${failed} failed`);
  process.exit(failed === 0 ? 0 : 1);
}

main().catch(error => {
  console.error(error.stack || error);
  process.exit(1);
});
