#!/usr/bin/env node
// Pictures of the page in headless Chromium against the simulated controller:
// idle in English, idle in Chinese, mid-update. Each picture is the window's
// frame alone, and gets a line in shots.txt beside it: its size and what the
// page shows there (caption, button, bar, texts), whatever the pixels.
//   shots.js SITE STANDIN FIRMWARE OUT_DIR               make the pictures
//   shots.js SITE STANDIN FIRMWARE OUT_DIR COMMITTED_DIR  and hold the committed ones to them
"use strict";

const fs = require("fs");
const path = require("path");
const { Browser, cspOf, openPage, serve, standInFiles } = require("./browser.js");

const [site, standin, firmware, out, committed] = process.argv.slice(2).map(arg => arg && path.resolve(arg));
if (!out) {
  console.error("usage: shots.js SITE STANDIN FIRMWARE OUT_DIR [COMMITTED_DIR]");
  process.exit(2);
}
for (const file of [site, standin, firmware]) {
  if (!fs.existsSync(file)) {
    console.error(`shots: no ${file} (build the web and dev presets first)`);
    process.exit(2);
  }
}

const kStepMs = 30000;
const kUpdateMs = 120000;
// A 0x710C that answers its version, so the caption names it, as the window's pictures do.
const kController = ["sim-pid=710C"];
// The bar's step at which the worker stops for the mid-update picture.
const kHoldAt = 40;

function pageScript() {
  // The stand-ins without the test's own mid-update steps (the reload, the drop).
  return "window.__standinCase = { wakeLock: 'granted', quiet: true };\n" +
    fs.readFileSync(path.join(__dirname, "standin-page.js"), "utf8");
}

function pngSize(file) {
  const bytes = fs.readFileSync(file);
  return `${bytes.readUInt32BE(16)}x${bytes.readUInt32BE(20)}`;
}

// What the window shows, in one line: caption | button (and whether it takes a click) | bar | success | instructions.
async function shows(page) {
  const seen = await page.evaluate(`(() => {
    const $ = id => document.getElementById(id);
    const value = $('progress').value;
    return { caption: $('caption').textContent, button: $('update').textContent, enabled: !$('update').disabled,
      bar: value === 0 ? 'bar empty' : value === 100 ? 'bar full' : 'bar mid-way',
      success: $('success').hidden ? null : $('success').textContent, instructions: $('instructions').textContent,
      box: $('box').open, file: !$('file-step').hidden };
  })()`);
  const quote = text => JSON.stringify(text).slice(1, -1);
  return [seen.caption, seen.button + (seen.enabled ? "" : " (disabled)"), seen.bar, seen.success,
    seen.instructions].filter(part => part !== null).map(quote).join(" | ") +
    (seen.box ? " | a box open" : "") + (seen.file ? " | the file question" : "");
}

async function shoot(page, name, lines) {
  const rect = await page.evaluate(`(() => { const r = document.getElementById('window').getBoundingClientRect();
    return { x: r.left, y: r.top, width: r.width, height: r.height }; })()`);
  const before = await shows(page);
  const { data } = await page.browser.send("Page.captureScreenshot",
    { format: "png", clip: Object.assign({ scale: 1 }, rect) }, page.sessionId);
  const after = await shows(page);
  if (before !== after) throw new Error(`${name}: the page changed while it was taken:\n  ${before}\n  ${after}`);
  const file = path.join(out, name);
  fs.writeFileSync(file, Buffer.from(data, "base64"));
  lines.push(`${name} ${pngSize(file)}: ${after}`);
}

async function idle(url, lang, name, lines) {
  const browser = new Browser({ lang });
  try {
    const page = await openPage(browser, url, pageScript());
    await page.waitFor("document.body.dataset.ready === '1' && /\\(Device:/.test(document.title) && " +
      "!document.getElementById('update').disabled && document.fonts.status === 'loaded'", "the identified controller",
    kStepMs);
    await shoot(page, name, lines);
  } finally {
    await browser.close();
  }
}

// Mid-update: the worker stops at the stand-in's breakpoint once the bar has
// reached kHoldAt, so the page stands still for its picture.
async function updating(url, name, lines) {
  const browser = new Browser({ lang: "en-US" });
  try {
    const page = await openPage(browser, url, pageScript());
    await page.waitFor("document.body.dataset.ready === '1' && !document.getElementById('update').disabled",
      "the identified controller", kStepMs);
    if (page.workers.length !== 1) throw new Error(`${page.workers.length} workers`);
    const worker = page.workers[0];
    let off = () => {};
    const paused = new Promise((resolve, reject) => {
      const timer = setTimeout(() => { off(); reject(new Error("the worker did not stop mid-update")); }, kUpdateMs);
      off = page.browser.on(message => {
        if (message.method !== "Debugger.paused" || message.sessionId !== worker) return;
        clearTimeout(timer);
        off();
        resolve();
      });
    });
    await page.browser.send("Debugger.enable", {}, worker);
    await page.click("#update");
    await page.waitFor("!document.getElementById('file-step').hidden", "the file's question", kStepMs);
    await page.setFile("#file", firmware);
    await page.waitFor("document.getElementById('box').open", "the confirmation", kUpdateMs);
    await page.click("#box-ok");
    await paused;
    await page.waitFor(`document.getElementById('progress').value >= ${kHoldAt}`, "the bar's step", kStepMs);
    if (await page.evaluate("document.getElementById('box').open || !document.getElementById('success').hidden")) {
      throw new Error(`${name}: the update had ended before the worker stood still`);
    }
    await shoot(page, name, lines);
  } finally {
    await browser.close();
  }
}

function hold(lines) {
  const failures = [];
  const listFile = path.join(committed, "shots.txt");
  if (!fs.existsSync(listFile)) throw new Error(`no shots.txt in ${committed}`);
  const listed = fs.readFileSync(listFile, "utf8").split("\n").filter(Boolean);
  for (const line of listed) {
    const name = line.slice(0, line.indexOf(" "));
    const size = line.slice(name.length + 1, line.indexOf(":"));
    const file = path.join(committed, name);
    if (!fs.existsSync(file)) failures.push(`${name} is listed but not there`);
    else if (pngSize(file) !== size) failures.push(`${name} is ${pngSize(file)}, its line says ${size}`);
    if (!lines.includes(line)) {
      failures.push(`${name} no longer shows the page; now: ${lines.find(l => l.startsWith(name + " ")) || "nothing"}`);
    }
  }
  if (listed.length !== lines.length) failures.push(`${listed.length} pictures listed, ${lines.length} made`);
  return failures;
}

async function main() {
  fs.mkdirSync(out, { recursive: true });
  const caseOf = () => ({ options: kController, granted: true, flash: null, holdAt: kHoldAt });
  const server = await serve(site, standin, cspOf(site), standInFiles(site, caseOf));
  const url = `http://localhost:${server.address().port}/`;
  const lines = [];
  try {
    await idle(url, "en-US", "idle-en.png", lines);
    await idle(url, "zh-CN", "idle-zh.png", lines);
    await updating(url, "updating.png", lines);
  } finally {
    server.close();
  }
  fs.writeFileSync(path.join(out, "shots.txt"), lines.join("\n") + "\n");
  if (!committed) {
    console.log(lines.join("\n"));
    return;
  }
  const failures = hold(lines);
  if (failures.length > 0) {
    console.log(failures.join("\n") + "\n(make the pictures again with scripts/screenshots-web.sh DIR, and copy " +
      "them with their lines)");
    process.exit(1);
  }
  console.log(`shots: ${lines.length} pictures of the page match it`);
}

main().catch(error => {
  console.error(error.stack || error);
  process.exit(1);
});
