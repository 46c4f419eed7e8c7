#!/usr/bin/env node
// The page in the VM (scripts/vm/web-scenarios.sh): one headless Chromium, run
// as the user who would run it, on the real page served from the loopback,
// against kernel HID controllers that the scenarios plug in and check. It takes
// one command a line on standard input, "ID {json}", and answers each with
// "ID ok TEXT" or "ID fail TEXT" once done; every wait is bounded.
//   vm-page.js SITE PORT FIRMWARE
"use strict";

const fs = require("fs");
const path = require("path");
const readline = require("readline");
const { Browser, cspOf, openPage, serve } = require("./browser.js");

const [site, port, firmware] = process.argv.slice(2);
if (process.argv.length < 5) {
  console.error("usage: vm-page.js SITE PORT FIRMWARE");
  process.exit(2);
}

// Under emulation a page's first script comes 19-49 s after the browser's start,
// and Chromium's HID path is ~17 times slower than hidraw: generous bounds, beside
// the test's own load, but bounds.
const kLoadMs = 300000;
const kStepMs = 120000;
const kUpdateMs = 900000;
// Under emulation each look at the page costs the browser the CPU its HID path needs.
const kPollMs = 200;

// Before the page's scripts: the chooser's calls are counted and passed on. A
// granted controller must need none (and headless Chromium never settles one).
const kRecorder = `(() => { if (!navigator.hid) return; window.__chooserAsked = 0;
  const ask = navigator.hid.requestDevice.bind(navigator.hid);
  navigator.hid.requestDevice = options => { ++window.__chooserAsked; return ask(options); }; })();`;

// The measurement's round trips, from a dedicated worker as the page's core
// makes them: the version request (as morvane-hidping sends it) and its reply.
const kPingWorker = `onmessage = async event => {
  const count = event.data.count;
  try {
    const device = (await navigator.hid.getDevices())[0];
    if (!device) throw new Error("no granted controller");
    if (!device.opened) await device.open();
    const request = new Uint8Array(64);
    request[0] = 0x05; request[1] = 0x21;
    const times = [];
    for (let i = 0; i < count; ++i) {
      const sent = performance.now();
      const reply = new Promise((resolve, reject) => {
        const timer = setTimeout(() => reject(new Error("no reply to round trip " + (i + 1))), 5000);
        device.addEventListener("inputreport", () => { clearTimeout(timer); resolve(); }, { once: true });
      });
      await device.sendReport(0, request);
      await reply;
      times.push(performance.now() - sent);
    }
    await device.close();
    postMessage({ times });
  } catch (error) {
    postMessage({ error: String(error && error.message || error) });
  }
};`;

// For the measurement, in the page's worker before the click: the time the core
// waits on the browser, each write for its sendReport, each read for its report;
// the rest of the update is the core's own, the glue's and Asyncify's.
const kHidTimer = `(() => {
  const t = self.__hidTimes = { writes: 0, writeMs: 0, reads: 0, readMs: 0, first: 0, last: 0 };
  const write = MorvaneHid.write.bind(MorvaneHid);
  const read = MorvaneHid.read.bind(MorvaneHid);
  MorvaneHid.write = async (id, report) => {
    const start = performance.now();
    if (!t.first) t.first = start;
    try { return await write(id, report); } finally { t.last = performance.now(); t.writeMs += t.last - start; ++t.writes; }
  };
  MorvaneHid.read = (id, timeoutMs) => {
    const start = performance.now();
    const got = read(id, timeoutMs);
    ++t.reads;
    if (!(got instanceof Promise)) return got;
    return got.then(value => { t.last = performance.now(); t.readMs += t.last - start; return value; });
  };
  return true; })()`;

const server = { url: null };
let browser = null;
let page = null;

async function closePage() {
  if (page) await page.close();
  page = null;
}

async function openTab(url, script) {
  await closePage();
  page = await openPage(browser, url, script);
}

const text = id => `document.getElementById('${id}').textContent`;

const commands = {
  // A new tab on the page, as a user opens it: the worker ready, a granted
  // controller already looked for.
  async open() {
    const started = Date.now();
    await openTab(server.url, kRecorder);
    await page.waitFor("document.body.dataset.ready === '1'", "the worker to be ready", kLoadMs, kPollMs);
    return `ready after ${Date.now() - started} ms, title ${JSON.stringify(await page.evaluate("document.title"))}`;
  },
  // Until the page has found and identified a controller plugged in while it is open.
  async found(command) {
    await page.waitFor(`new RegExp(${JSON.stringify(command.title)}).test(document.title)`,
      "the controller to be identified", kStepMs);
    return `title ${JSON.stringify(await page.evaluate("document.title"))}`;
  },
  // The page's sentence for a controller it may not open; the reason, the rule and its two commands.
  async refused() {
    await page.waitFor(`/could not open it/.test(${text("notice")})`, "the page's sentence", kStepMs);
    const notice = await page.evaluate(text("notice"));
    const lines = notice.split("\n");
    const wanted = lines[0] === "The controller is there, but the browser could not open it (Failed to open the device.)." &&
      lines[1] === "On Linux the browser may open it only with the udev rule in place:" &&
      /70-morvane-update\.rules/.test(notice) &&
      lines.includes("  sudo udevadm control --reload") && lines.includes("  sudo udevadm trigger");
    if (!wanted) throw new Error(`the page said ${JSON.stringify(notice)}`);
    return JSON.stringify(notice);
  },
  // The click, the file, every question answered OK (as --yes), to the ending.
  async update(command) {
    await page.waitFor("!document.getElementById('update').disabled", "the button", kStepMs);
    if (command.measure) {
      if (page.workers.length !== 1) throw new Error(`${page.workers.length} workers seen`);
      await page.evaluate(kHidTimer, kStepMs, page.workers[0]);
    }
    await page.click("#update");
    await page.waitFor("!document.getElementById('file-step').hidden", "the file's question", kStepMs);
    const asked = await page.evaluate("window.__chooserAsked");
    if (asked !== 0) throw new Error("the chooser was asked for a controller the browser had granted");
    await page.setFile("#file", firmware);
    const chosen = Date.now();
    const boxes = [];
    for (;;) {
      await page.waitFor("document.getElementById('box').open || document.body.dataset.updates === '1'",
        "a question or the ending", kUpdateMs, kPollMs);
      if (!(await page.evaluate("document.getElementById('box').open"))) break;
      boxes.push(await page.evaluate(text("box-text")));
      await page.click("#box-ok");
      await page.waitFor("!document.getElementById('box').open", "the box to close", kStepMs);
    }
    const ms = Date.now() - chosen;
    const state = await page.evaluate(`({ notice: ${text("notice")}, title: document.title,
      success: !document.getElementById('success').hidden })`);
    const problems = [];
    if (boxes.length !== 2 || !/^firmware V/.test(boxes[0])) problems.push(`the questions ${JSON.stringify(boxes)}`);
    if (boxes[boxes.length - 1] !== command.ending) problems.push(`the ending ${JSON.stringify(boxes[boxes.length - 1])}`);
    if (state.success !== (command.ending === "Updated successful!")) problems.push(`the success text ${state.success}`);
    const cause = command.cause ? "Cause: " + command.cause : "";
    if (!(command.cause ? state.notice.startsWith(cause) : state.notice === "")) {
      problems.push(`the notice ${JSON.stringify(state.notice)}`);
    }
    if (problems.length > 0) throw new Error(problems.join("; ") + "\nconsole: " + page.consoleLines.slice(-20).join("\n"));
    let waits = "";
    if (command.measure) {
      const t = await page.evaluate("self.__hidTimes", kStepMs, page.workers[0]);
      waits = `; first write to last report ${Math.round(t.last - t.first)} ms, ${t.writes} writes waited ` +
        `${Math.round(t.writeMs)} ms, ${t.reads} reads waited ${Math.round(t.readMs)} ms`;
    }
    return `${ms} ms from the file to the ending; ${JSON.stringify(boxes)}; ${JSON.stringify(state.notice)}${waits}`;
  },
  // COUNT round trips from a dedicated worker, in a tab of no page of ours; the median and mean.
  async ping(command) {
    await openTab(server.url + "blank", null);
    const result = await page.evaluate(`new Promise(resolve => {
      const worker = new Worker("/ping-worker.js");
      worker.onmessage = event => resolve(event.data);
      worker.postMessage({ count: ${Number(command.count)} }); })`, kUpdateMs);
    await closePage();
    if (result.error) throw new Error(result.error);
    const times = result.times.slice().sort((a, b) => a - b);
    const mean = times.reduce((a, b) => a + b, 0) / times.length;
    return `${times.length} round trips: mean ${Math.round(mean * 1000)} us, median ` +
      `${Math.round(times[times.length >> 1] * 1000)} us (fastest ${Math.round(times[0] * 1000)}, ` +
      `slowest ${Math.round(times[times.length - 1] * 1000)})`;
  },
  async close() {
    await closePage();
    return "closed";
  },
};

async function main() {
  const extra = pathname => pathname === "/ping-worker.js" ? kPingWorker : pathname === "/blank" ? "" : null;
  const http = await serve(site, site, cspOf(site), extra, Number(port));
  server.url = `http://localhost:${port}/`;
  const started = Date.now();
  // The sandbox off: in a chroot (the VM's) the kernel gives it no user namespace.
  browser = new Browser({ lang: "en-US", args: ["--no-sandbox"] });
  await browser.send("Browser.getVersion", {}, undefined, kLoadMs);
  console.log(`web: Chromium up in ${Date.now() - started} ms, serving ${site} at ${server.url}`);
  const lines = readline.createInterface({ input: process.stdin });
  for await (const line of lines) {
    const space = line.indexOf(" ");
    const id = line.slice(0, space);
    let command = null;
    try {
      command = JSON.parse(line.slice(space + 1));
      if (command.do === "quit") break;
      if (!commands[command.do]) throw new Error(`no command ${command.do}`);
      console.log(`${id} ok ${await commands[command.do](command)}`);
    } catch (error) {
      console.log(`${id} fail ${String(error.message || error).replace(/\n/g, "\n    ")}`);
    }
  }
  await closePage();
  await browser.close();
  http.close();
}

main().catch(error => {
  console.error(error.stack || error);
  process.exit(1);
});
