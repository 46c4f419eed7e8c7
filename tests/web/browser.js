// Headless Chromium (Debian's, from PATH) driven over the DevTools protocol on a
// pipe, and a static server on the loopback for the page's folder: nothing from
// npm. Every wait is bounded.
"use strict";

const { spawn, execFileSync } = require("child_process");
const fs = require("fs");
const http = require("http");
const os = require("os");
const path = require("path");

function findChromium() {
  for (const name of ["chromium", "chromium-browser"]) {
    try {
      return execFileSync("sh", ["-c", `command -v ${name}`]).toString().trim();
    } catch (error) {
      // not this one
    }
  }
  throw new Error("no chromium on PATH (scripts/install-deps.sh web installs it)");
}

const kTypes = { ".html": "text/html; charset=utf-8", ".js": "text/javascript", ".css": "text/css",
  ".wasm": "application/wasm", ".svg": "image/svg+xml", ".png": "image/png" };

// The page's folder at /, the tests' stand-in at /standin/; the same policy as
// the page's own, as a header, so the worker is held to it too. `generated`
// answers a path with text of its own, or null for the file. Port 0: any free one.
function serve(siteDir, standinDir, csp, generated = () => null, port = 0) {
  const requests = [];
  const server = http.createServer((request, response) => {
    const url = new URL(request.url, "http://localhost");
    requests.push({ method: request.method, path: url.pathname });
    const text = generated(url.pathname);
    if (text !== null) {
      response.writeHead(200, { "Content-Type": "text/javascript", "Content-Security-Policy": csp,
        "Cache-Control": "no-store" });
      response.end(text);
      return;
    }
    let file = null;
    if (url.pathname.startsWith("/standin/")) file = path.join(standinDir, path.basename(url.pathname));
    else file = path.join(siteDir, url.pathname === "/" ? "index.html" : path.basename(url.pathname));
    fs.readFile(file, (error, bytes) => {
      if (error) {
        response.writeHead(404);
        response.end();
        return;
      }
      response.writeHead(200, { "Content-Type": kTypes[path.extname(file)] || "application/octet-stream",
        "Content-Security-Policy": csp, "Cache-Control": "no-store" });
      response.end(bytes);
    });
  });
  // Every request the server was asked, for a test to hold to the folder.
  server.requests = requests;
  return new Promise(resolve => server.listen(port, "127.0.0.1", () => resolve(server)));
}

class Browser {
  constructor(options = {}) {
    this.userDir = fs.mkdtempSync(path.join(os.tmpdir(), "morvane-chromium-"));
    const args = ["--headless=new", "--remote-debugging-pipe", `--user-data-dir=${this.userDir}`,
      "--no-first-run", "--no-default-browser-check", "--disable-gpu", "--disable-extensions",
      "--disable-background-networking", "--disable-component-update", "--disable-sync",
      "--hide-scrollbars", "--mute-audio", "--window-size=800,600", "about:blank"];
    // The first of the browser's languages, as a user sets it; headless takes no --lang for navigator.languages.
    if (options.lang) args.push(`--lang=${options.lang}`, `--accept-lang=${options.lang}`);
    if (options.args) args.push(...options.args);
    // Chromium's sandbox refuses to start as root; a user's run keeps it.
    if (process.getuid && process.getuid() === 0) args.push("--no-sandbox");
    this.child = spawn(findChromium(), args, { stdio: ["ignore", "ignore", "pipe", "pipe", "pipe"],
      env: Object.assign({}, process.env, options.lang ? { LANGUAGE: options.lang.replace("-", "_") } : {}) });
    this.stderr = "";
    this.child.stderr.on("data", d => { this.stderr = (this.stderr + d).slice(-8000); });
    this.out = this.child.stdio[3];
    this.in = this.child.stdio[4];
    this.nextId = 1;
    this.pending = new Map();
    this.listeners = [];
    let buffered = "";
    this.in.on("data", chunk => {
      buffered += chunk.toString();
      let end;
      while ((end = buffered.indexOf("\0")) >= 0) {
        const message = JSON.parse(buffered.slice(0, end));
        buffered = buffered.slice(end + 1);
        this.dispatch(message);
      }
    });
    this.exited = new Promise(resolve => this.child.on("exit", resolve));
  }

  dispatch(message) {
    if (message.id !== undefined && this.pending.has(message.id)) {
      const { resolve, reject } = this.pending.get(message.id);
      this.pending.delete(message.id);
      if (message.error) reject(new Error(message.error.message));
      else resolve(message.result);
      return;
    }
    for (const listener of this.listeners.slice()) listener(message);
  }

  send(method, params = {}, sessionId = undefined, timeoutMs = 30000) {
    const id = this.nextId++;
    const message = { id, method, params };
    if (sessionId) message.sessionId = sessionId;
    this.out.write(JSON.stringify(message) + "\0");
    return new Promise((resolve, reject) => {
      const timer = setTimeout(() => {
        this.pending.delete(id);
        reject(new Error(`${method}: no answer within ${timeoutMs} ms`));
      }, timeoutMs);
      this.pending.set(id, {
        resolve: value => { clearTimeout(timer); resolve(value); },
        reject: error => { clearTimeout(timer); reject(error); },
      });
    });
  }

  on(listener) {
    this.listeners.push(listener);
    return () => { this.listeners = this.listeners.filter(l => l !== listener); };
  }

  async close() {
    try {
      await this.send("Browser.close", {}, undefined, 5000);
    } catch (error) {
      this.child.kill("SIGKILL");
    }
    const ended = await Promise.race([this.exited, new Promise(r => setTimeout(() => r("late"), 10000))]);
    if (ended === "late") this.child.kill("SIGKILL");
    fs.rmSync(this.userDir, { recursive: true, force: true });
  }
}

// One tab on `url`, `pageScript` run before the page's own scripts.
async function openPage(browser, url, pageScript) {
  const { targetId } = await browser.send("Target.createTarget", { url: "about:blank" });
  const { sessionId } = await browser.send("Target.attachToTarget", { targetId, flatten: true });
  const consoleLines = [];
  const dialogs = [];
  const workers = [];
  // The page's and its worker's console, for a failure's account.
  const sessions = new Set([sessionId]);
  browser.on(message => {
    // The question before the page is left: recorded, and answered by staying.
    if (message.method === "Page.javascriptDialogOpening" && message.sessionId === sessionId) {
      dialogs.push({ type: message.params.type, message: message.params.message });
      browser.send("Page.handleJavaScriptDialog", { accept: false }, sessionId).catch(() => {});
      return;
    }
    if (message.method === "Target.attachedToTarget" && sessions.has(message.sessionId)) {
      const worker = message.params.sessionId;
      sessions.add(worker);
      workers.push(worker);
      browser.send("Runtime.enable", {}, worker).catch(() => {});
      browser.send("Runtime.runIfWaitingForDebugger", {}, worker).catch(() => {});
      return;
    }
    if (!sessions.has(message.sessionId)) return;
    if (message.method === "Runtime.consoleAPICalled" || message.method === "Runtime.exceptionThrown") {
      const p = message.params;
      consoleLines.push(p.args ? p.args.map(a => a.value !== undefined ? String(a.value) : a.description).join(" ")
        : JSON.stringify(p.exceptionDetails).slice(0, 600));
    }
  });
  await browser.send("Page.enable", {}, sessionId);
  await browser.send("Runtime.enable", {}, sessionId);
  await browser.send("Target.setAutoAttach", { autoAttach: true, waitForDebuggerOnStart: false, flatten: true }, sessionId);
  if (pageScript) await browser.send("Page.addScriptToEvaluateOnNewDocument", { source: pageScript }, sessionId);
  await browser.send("Page.navigate", { url }, sessionId);
  return new Page(browser, sessionId, targetId, consoleLines, dialogs, workers);
}

class Page {
  constructor(browser, sessionId, targetId, consoleLines, dialogs, workers) {
    this.browser = browser;
    this.sessionId = sessionId;
    this.targetId = targetId;
    this.consoleLines = consoleLines;
    // Every question the browser asked before leaving the page (each answered "stay").
    this.dialogs = dialogs;
    // The DevTools sessions of the page's workers, in the order they started.
    this.workers = workers;
  }

  // In the page, or in the session given (one of its workers).
  async evaluate(expression, timeoutMs = 30000, sessionId = this.sessionId) {
    const result = await this.browser.send("Runtime.evaluate",
      { expression, awaitPromise: true, returnByValue: true }, sessionId, timeoutMs);
    if (result.exceptionDetails) throw new Error(`${expression}: ${JSON.stringify(result.exceptionDetails).slice(0, 500)}`);
    return result.result.value;
  }

  // Until `expression` is true; bounded. Each look is a round trip to the page.
  async waitFor(expression, what, timeoutMs, pollMs = 25) {
    const until = Date.now() + timeoutMs;
    for (;;) {
      // Before the document is there, the expression may not be answerable yet.
      if (await this.evaluate(`(() => { try { return !!(${expression}); } catch (error) { return false; } })()`)) return;
      if (Date.now() > until) {
        throw new Error(`waited ${timeoutMs} ms for ${what}; page said: ` +
          JSON.stringify(await this.evaluate("document.getElementById('notice').textContent")) +
          "\nconsole: " + this.consoleLines.slice(-30).join("\n"));
      }
      await new Promise(r => setTimeout(r, pollMs));
    }
  }

  // A real mouse click at the middle of the element: a user's gesture for the page.
  async click(selector) {
    const box = await this.evaluate(`(() => { const r = document.querySelector(${JSON.stringify(selector)}).getBoundingClientRect();
      return { x: r.left + r.width / 2, y: r.top + r.height / 2 }; })()`);
    for (const type of ["mousePressed", "mouseReleased"]) {
      await this.browser.send("Input.dispatchMouseEvent", { type, x: box.x, y: box.y, button: "left", clickCount: 1 }, this.sessionId);
    }
  }

  // Clicks a download link and waits, bounded, for the browser to have saved
  // it in `folder`; the file's path.
  async download(selector, folder, timeoutMs) {
    fs.mkdirSync(folder, { recursive: true });
    await this.browser.send("Browser.setDownloadBehavior", { behavior: "allow", downloadPath: folder, eventsEnabled: true });
    let name = null;
    const done = new Promise((resolve, reject) => {
      const timer = setTimeout(() => { off(); reject(new Error(`no download within ${timeoutMs} ms`)); }, timeoutMs);
      const off = this.browser.on(message => {
        if (message.method === "Browser.downloadWillBegin") name = message.params.suggestedFilename;
        if (message.method !== "Browser.downloadProgress") return;
        if (message.params.state === "completed" || message.params.state === "canceled") {
          clearTimeout(timer);
          off();
          if (message.params.state === "completed") resolve();
          else reject(new Error("the download was cancelled"));
        }
      });
    });
    await this.click(selector);
    await done;
    return path.join(folder, name);
  }

  // Files dragged from the desktop and dropped at the middle of the element, as
  // the browser delivers a user's drop.
  async drop(selector, files) {
    const box = await this.evaluate(`(() => { const r = document.querySelector(${JSON.stringify(selector)}).getBoundingClientRect();
      return { x: r.left + r.width / 2, y: r.top + r.height / 2 }; })()`);
    const data = { items: [], files, dragOperationsMask: 1 };
    for (const type of ["dragEnter", "dragOver", "drop"]) {
      await this.browser.send("Input.dispatchDragEvent", { type, x: box.x, y: box.y, data }, this.sessionId);
    }
  }

  async setFile(selector, file) {
    const { root } = await this.browser.send("DOM.getDocument", {}, this.sessionId);
    const { nodeId } = await this.browser.send("DOM.querySelector", { nodeId: root.nodeId, selector }, this.sessionId);
    await this.browser.send("DOM.setFileInputFiles", { nodeId, files: [file] }, this.sessionId);
  }

  async screenshot(file) {
    const { data } = await this.browser.send("Page.captureScreenshot", { format: "png" }, this.sessionId);
    fs.writeFileSync(file, Buffer.from(data, "base64"));
  }

  async close() {
    await this.browser.send("Target.closeTarget", { targetId: this.targetId }).catch(() => {});
  }
}

// The policy the page's own index.html sets, which the tests' servers send as well.
function cspOf(siteDir) {
  const html = fs.readFileSync(path.join(siteDir, "index.html"), "utf8");
  return /http-equiv="Content-Security-Policy" content="([^"]+)"/.exec(html)[1];
}

// What the tests' server says beyond the folder: the worker with the stand-in
// loaded first, the stand-in itself, and the case it plays (`caseOf()`, asked at
// each load).
function standInFiles(siteDir, caseOf) {
  return pathname => {
    if (pathname === "/worker.js") {
      return 'importScripts("/standin/standin-worker.js");\n' + fs.readFileSync(path.join(siteDir, "worker.js"), "utf8");
    }
    if (pathname === "/standin/standin-worker.js") return fs.readFileSync(path.join(__dirname, "standin-worker.js"), "utf8");
    if (pathname === "/standin/case.js") return "self.STANDIN_CASE = " + JSON.stringify(caseOf()) + ";\n";
    return null;
  };
}

module.exports = { Browser, cspOf, openPage, serve, standInFiles };
