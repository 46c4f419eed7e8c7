// The page's dedicated worker: the core (morvane-core.js) and WebHID. The page
// sends clicks, grants and answers; the core's window calls come back as
// messages. Calls into the core run one at a time: each may wait, yielding to
// the browser, for reports, timers or the page's answers.
"use strict";

importScripts("hid-glue.js", "morvane-core.js");

let core = null;
let chain = Promise.resolve();
let pendingBox = null;
let pendingFile = null;
let buttonEnabled = true; // as the window's template has it
let lastState = {};

function call(name) {
  return core.ccall(name, null, [], [], { async: true });
}

function run(step) {
  chain = chain.then(step).catch(error => postMessage({ type: "fault", text: String(error && error.stack || error) }));
  return chain;
}

function sendLog() {
  if (!lastState.log) return;
  try {
    const bytes = core.FS.readFile(lastState.log);
    postMessage({ type: "log", bytes: bytes.buffer }, [bytes.buffer]);
  } catch (error) {
    // No log was kept: the page offers none.
  }
}

self.MorvanePage = {
  tell(type, number, text) {
    if (type === "button") buttonEnabled = number !== 0;
    postMessage({ type, number, text });
  },
  texts(texts) {
    postMessage({ type: "texts", texts });
  },
  state(state) {
    lastState = state;
    postMessage({ type: "state", state });
  },
  box(text, caption, okCancel) {
    return new Promise(resolve => {
      pendingBox = resolve;
      postMessage({ type: "box", text, caption, okCancel });
    });
  },
  chooseFile(label) {
    return new Promise(resolve => {
      pendingFile = resolve;
      postMessage({ type: "chooseFile", label });
    });
  },
};

function takeFile(message) {
  const resolve = pendingFile;
  pendingFile = null;
  if (!resolve) return;
  if (!message.bytes) {
    resolve(null);
    return;
  }
  // The file stays in this worker's memory; nothing is sent anywhere.
  const name = String(message.name || "firmware.dat").replace(/[\/\\]/g, "_");
  try { core.FS.mkdir("/firmware"); } catch (error) { /* already there */ }
  const path = "/firmware/" + name;
  core.FS.writeFile(path, new Uint8Array(message.bytes));
  resolve(path);
}

async function update() {
  await call("morvane_update");
  sendLog();
  postMessage({ type: "done" });
}

onmessage = event => {
  const message = event.data;
  switch (message.type) {
    case "boxAnswer": {
      const resolve = pendingBox;
      pendingBox = null;
      if (resolve) resolve(message.ok ? 1 : 0);
      break;
    }
    case "file":
      takeFile(message);
      break;
    case "update":
      run(update);
      break;
    case "granted":
      // A controller chosen in the browser's chooser: found as one plugged in,
      // then the click goes on as it would have with the controller there.
      run(async () => {
        // As at the window's start with this controller there: the button is on
        // unless its identification turns it off (a 0x710C without a version).
        MorvanePage.tell("button", 1, "");
        await MorvaneHid.refresh();
        await call("morvane_device_events");
        if (lastState.open && buttonEnabled) await update();
        else postMessage({ type: "done" });
      });
      break;
  }
};

run(async () => {
  core = await MorvaneCore();
  await MorvaneHid.start(() => run(() => call("morvane_device_events")));
  // The granted devices' arrivals are the window's start-up search, not events.
  MorvaneHid.takeEvents(1 << 20);
  await call("morvane_open");
  postMessage({ type: "ready", hid: !!self.navigator.hid });
});
