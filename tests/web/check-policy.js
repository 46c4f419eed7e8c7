#!/usr/bin/env node
// The page's delivery: its Content-Security-Policy says "nothing but this
// folder" and the browser holds the page to it. The folder is served as the
// README tells users to (python3 -m http.server on the loopback, no headers of
// ours), so the policy in the HTML is all there is; a third-party origin (a
// server of this test on another port) must get nothing from the page, and the
// page must ask its server for its own files alone. Served with the policy as a
// header too, as a host may, the worker is held to it as well.
//   check-policy.js SITE
"use strict";

const { spawn, execFileSync } = require("child_process");
const fs = require("fs");
const http = require("http");
const path = require("path");
const { Browser, openPage, serve } = require("./browser.js");

const site = path.resolve(process.argv[2] || "");
if (!fs.existsSync(path.join(site, "index.html"))) {
  console.error("usage: check-policy.js SITE (the web build's site/ folder)");
  process.exit(2);
}
const kStepMs = 30000;

// What each directive may allow; any source beyond these is a request the page
// does not need. Directives not named fall back to default-src, which allows nothing.
const kAllowed = {
  "default-src": ["'none'"],
  "script-src": ["'self'", "'wasm-unsafe-eval'"],
  "worker-src": ["'self'"],
  "connect-src": ["'self'"],
  "style-src": ["'self'"],
  "img-src": ["'self'", "blob:"],
  "font-src": ["'self'"],
  "manifest-src": ["'self'"],
  "base-uri": ["'none'"],
  "form-action": ["'none'"],
};
const kRequired = { "default-src": "'none'", "base-uri": "'none'", "form-action": "'none'" };

const html = fs.readFileSync(path.join(site, "index.html"), "utf8");
const policyMatch = /<meta http-equiv="Content-Security-Policy" content="([^"]+)">/.exec(html);

function checkPolicyText() {
  const failures = [];
  if (!policyMatch) return ["index.html has no Content-Security-Policy meta element"];
  // A meta policy covers only what comes after it.
  const first = html.search(/<(script|link|style|img)\b/i);
  if (first >= 0 && first < policyMatch.index) failures.push("the policy comes after the first script, link, style or image");
  const directives = new Map();
  for (const part of policyMatch[1].split(";").map(p => p.trim()).filter(Boolean)) {
    const [name, ...sources] = part.split(/\s+/);
    if (directives.has(name)) failures.push(`${name} twice (the second is ignored)`);
    directives.set(name, sources);
  }
  for (const [name, value] of Object.entries(kRequired)) {
    const sources = directives.get(name);
    if (!sources || sources.join(" ") !== value) failures.push(`${name} is ${JSON.stringify(sources)}, not ${value}`);
  }
  for (const [name, sources] of directives) {
    const allowed = kAllowed[name];
    if (!allowed) {
      failures.push(`${name} is not a directive the page needs`);
      continue;
    }
    for (const source of sources) {
      if (!allowed.includes(source)) failures.push(`${name} allows ${source}`);
    }
  }
  // Inline code would need 'unsafe-inline', which the policy refuses: none may be there to break.
  if (/<script(?![^>]*\bsrc=)[^>]*>/i.test(html)) failures.push("an inline script");
  if (/<style\b/i.test(html) || /\sstyle=/i.test(html)) failures.push("an inline style");
  if (/\son[a-z]+=/i.test(html)) failures.push("an inline event handler");
  for (const name of fs.readdirSync(site).filter(n => /\.(html|css)$/.test(n))) {
    const text = fs.readFileSync(path.join(site, name), "utf8");
    const remote = /(?:src|href)=["']?(?:https?:)?\/\/|url\(\s*["']?(?:https?:)?\/\//i.exec(text);
    if (remote) failures.push(`${name} names another origin: ${remote[0]}`);
  }
  return failures;
}

// python3 -m http.server on the loopback, as the README has it: its port and every request it logged.
function pythonServer(folder) {
  return new Promise((resolve, reject) => {
    const child = spawn("python3", ["-u", "-m", "http.server", "--bind", "127.0.0.1", "--directory", folder, "0"],
      { stdio: ["ignore", "pipe", "pipe"] });
    const requests = [];
    let log = "";
    const timer = setTimeout(() => { child.kill("SIGKILL"); reject(new Error(`python3 -m http.server did not start: ${log}`)); }, kStepMs);
    child.stdout.on("data", data => {
      log += data;
      const port = /Serving HTTP on 127\.0\.0\.1 port (\d+)/.exec(log);
      if (port) {
        clearTimeout(timer);
        resolve({ port: Number(port[1]), requests, close: () => child.kill("SIGTERM") });
      }
    });
    let partial = "";
    child.stderr.on("data", data => {
      partial += data;
      const lines = partial.split("\n");
      partial = lines.pop();
      for (const line of lines) {
        const request = /"([A-Z]+) (\S+) HTTP\/[\d.]+" (\d+)/.exec(line);
        if (request) requests.push({ method: request[1], path: request[2], status: Number(request[3]) });
      }
    });
    child.on("error", error => { clearTimeout(timer); reject(error); });
  });
}

// Another origin: whatever reaches it is a request the page should not have made.
function thirdParty() {
  const requests = [];
  const server = http.createServer((request, response) => {
    requests.push(request.method + " " + request.url);
    response.writeHead(200, { "Content-Type": "text/plain", "Access-Control-Allow-Origin": "*" });
    response.end("");
  });
  server.requests = requests;
  return new Promise(resolve => server.listen(0, "127.0.0.1", () => resolve(server)));
}

// Every policy violation the page reports, for the test to read.
const kRecorder = `(() => {
  window.__violations = [];
  document.addEventListener("securitypolicyviolation", e =>
    window.__violations.push({ directive: e.effectiveDirective, blocked: e.blockedURI, disposition: e.disposition }));
})();`;

// What a page that broke its promise might do, each with the directive that must stop it.
function probes(other) {
  return [
    { what: "a fetch", directive: "connect-src", run: `fetch("${other}/fetch").catch(() => {})` },
    { what: "a beacon", directive: "connect-src", run: `Promise.resolve(navigator.sendBeacon("${other}/beacon", "x"))` },
    { what: "an image", directive: "img-src", run: `new Promise(r => { const i = new Image(); i.onload = i.onerror = r; i.src = "${other}/image.png"; })` },
    { what: "a script", directive: "script-src", run: `new Promise(r => { const s = document.createElement("script"); s.onload = s.onerror = r; s.src = "${other}/script.js"; document.head.append(s); })` },
    { what: "a style sheet", directive: "style-src", run: `new Promise(r => { const l = document.createElement("link"); l.rel = "stylesheet"; l.onload = l.onerror = r; l.href = "${other}/style.css"; document.head.append(l); })` },
    { what: "a font", directive: "font-src", run: `new FontFace("probe", "url(${other}/font.woff2)").load().catch(() => {})` },
    { what: "a frame", directive: "frame-src", run: `new Promise(r => { const f = document.createElement("iframe"); f.onload = f.onerror = r; f.src = "${other}/frame.html"; document.body.append(f); setTimeout(r, 500); })` },
    { what: "an inline script", directive: "script-src", run: `new Promise(r => { const s = document.createElement("script"); s.textContent = "window.__inline = 1"; document.head.append(s); setTimeout(r, 50); })` },
    // In a task of its own: the debugger lets code it evaluates itself make code from strings.
    { what: "eval", directive: "script-src", run: `new Promise(r => setTimeout(() => { try { eval("1"); } catch (e) {} r(); }, 0))` },
    { what: "a worker of a blob", directive: "worker-src", run: `Promise.resolve().then(() => { try { new Worker(URL.createObjectURL(new Blob(["1"], { type: "text/javascript" }))); } catch (e) {} })` },
  ];
}

async function checkServedPlain(browser, other, failures) {
  const server = await pythonServer(site);
  const url = `http://127.0.0.1:${server.port}/`;
  try {
    const page = await openPage(browser, url, kRecorder);
    try {
      // The page works under its own policy: the worker, the core in WebAssembly, its texts.
      await page.waitFor("document.body.dataset.ready === '1'", "the worker to be ready", kStepMs);
      const start = await page.evaluate(`({ violations: window.__violations, notice: document.getElementById("notice").textContent,
        instructions: document.getElementById("instructions").textContent })`);
      if (start.violations.length) failures.push(`the page itself breaks its policy: ${JSON.stringify(start.violations)}`);
      if (!start.instructions) failures.push("the page has no instructions: the worker's texts did not come");
      if (start.notice) failures.push(`the page says: ${start.notice}`);
      for (const probe of probes(other)) {
        const before = await page.evaluate("window.__violations.length");
        await page.evaluate(probe.run, kStepMs);
        // The report is queued as a task of its own after the refusal.
        await page.waitFor(`window.__violations.length > ${before}`, `the policy to refuse ${probe.what}`, 5000)
          .catch(() => {});
        const seen = await page.evaluate(`window.__violations.slice(${before})`);
        if (!seen.some(v => v.directive.startsWith(probe.directive) && v.disposition === "enforce")) {
          failures.push(`${probe.what}: not refused by ${probe.directive} (${JSON.stringify(seen)})`);
        }
      }
      if (await page.evaluate("window.__inline === 1")) failures.push("the inline script ran");
    } finally {
      await page.close();
    }
  } finally {
    server.close();
  }
  const siteFiles = new Set(fs.readdirSync(site).map(name => "/" + name).concat(["/"]));
  const strays = server.requests.filter(r => r.method !== "GET" || !siteFiles.has(r.path) || ![200, 304].includes(r.status));
  if (strays.length) failures.push(`the page asked its server for more than its files: ${JSON.stringify(strays)}`);
  const asked = new Set(server.requests.map(r => r.path));
  for (const file of ["/", "/worker.js", "/morvane-core.wasm"]) {
    if (!asked.has(file)) failures.push(`${file} was never asked for: the log of requests is not what it seems`);
  }
  return server.requests.length;
}

// The same policy as a header (what a host that can send headers is told to
// do): the dedicated worker, which takes its policy from its own script's
// response, is then held to it too.
async function checkWorkerUnderHeader(browser, other, failures) {
  const server = await serve(site, site, policyMatch[1]);
  const url = `http://127.0.0.1:${server.address().port}/`;
  let workerSession = null;
  const off = browser.on(message => {
    if (message.method === "Target.attachedToTarget" && message.params.targetInfo.type === "worker") {
      workerSession = message.params.sessionId;
    }
  });
  try {
    const page = await openPage(browser, url, null);
    try {
      await page.waitFor("document.body.dataset.ready === '1'", "the worker to be ready", kStepMs);
      if (!workerSession) throw new Error("the page's worker was never attached");
      const result = await browser.send("Runtime.evaluate", { awaitPromise: true, returnByValue: true,
        expression: `fetch("${other}/from-worker").then(() => "fetched", e => "refused: " + e.message)` },
      workerSession, kStepMs);
      const said = result.result.value;
      if (!/^refused/.test(said)) failures.push(`the worker under the header's policy: ${said}`);
    } finally {
      await page.close();
    }
  } finally {
    off();
    server.close();
  }
}

async function main() {
  let failed = 0;
  const report = (name, failures) => {
    if (failures.length === 0) {
      console.log(`ok   ${name}`);
    } else {
      ++failed;
      console.log(`FAIL ${name}\n     ${failures.join("\n     ")}`);
    }
  };
  report("the policy allows the page's own folder and nothing else", checkPolicyText());
  if (!policyMatch) process.exit(1);
  try {
    execFileSync("python3", ["--version"]);
  } catch (error) {
    console.error("no python3 on PATH: the page is served with it as the README says");
    process.exit(1);
  }
  const third = await thirdParty();
  const other = `http://127.0.0.1:${third.address().port}`;
  const browser = new Browser({ lang: "en-US" });
  try {
    const plain = [];
    let requests = 0;
    try {
      requests = await checkServedPlain(browser, other, plain);
    } catch (error) {
      plain.push(String(error.message || error));
    }
    report(`served by python3 -m http.server: the page works, asks only for its files (${requests} requests), ` +
      "and its policy refuses every other origin", plain);
    const worker = [];
    try {
      await checkWorkerUnderHeader(browser, other, worker);
    } catch (error) {
      worker.push(String(error.message || error));
    }
    report("with the policy as a header the worker is held to it too", worker);
    report("the other origin got nothing", third.requests.length ? [JSON.stringify(third.requests)] : []);
  } finally {
    await browser.close();
    third.close();
  }
  process.exit(failed === 0 ? 0 : 1);
}

main().catch(error => {
  console.error(error.stack || error);
  process.exit(1);
});
