// The page as the window: it shows what the core's window calls say (worker.js
// carries them) and hands the core the user's clicks, the chosen controller and
// file, and the answers to its questions. No frame of the protocol is made here.
"use strict";

const kFilters = [
  { vendorId: 0x3a73, productId: 0x710e },
  { vendorId: 0x3a73, productId: 0x710c },
];

// The page's own sentences; the window's come from the core in its language.
const kPageTexts = {
  en: {
    noHid: "This browser cannot reach USB devices (it has no WebHID). Open the page in Chrome, Edge or another Chromium-based browser; Firefox and Safari have no WebHID.",
    insecure: "This page must be opened over HTTPS or from localhost: the browser gives USB devices only to secure pages.",
    cannotOpen: "The controller is there, but the browser could not open it",
    deniedLinux: "On Linux the browser may open it only with the udev rule in place:",
    chooseFile: "Choose the firmware file",
    drop: "or drop the .dat file here",
    cancel: "Cancel",
    saveLog: "Save the update log (1.txt)",
    noneChosen: "No controller was chosen.",
    fault: "The page stopped working: ",
    cause: "Cause: ",
    dropBusy: "An update is running: the dropped file was not taken.",
    dropOne: "Drop one firmware file (.dat).",
    dropNotFirmware: " is not a firmware file (.dat).",
    dropNotNow: "The update cannot start now: the dropped file was not taken.",
  },
  zh: {
    noHid: "此浏览器无法访问 USB 设备（不支持 WebHID）。请在 Chrome、Edge 或其他基于 Chromium 的浏览器中打开本页；Firefox 和 Safari 不支持 WebHID。",
    insecure: "本页必须通过 HTTPS 或 localhost 打开：浏览器只允许安全页面访问 USB 设备。",
    cannotOpen: "已找到手柄，但浏览器无法打开它",
    deniedLinux: "在 Linux 上，需要安装 udev 规则后浏览器才能打开它：",
    chooseFile: "选择固件文件",
    drop: "或将 .dat 文件拖放到这里",
    cancel: "取消",
    saveLog: "保存升级日志 (1.txt)",
    noneChosen: "未选择手柄。",
    fault: "页面出错：",
    cause: "原因：",
    dropBusy: "正在升级：未接受拖放的文件。",
    dropOne: "请拖放一个固件文件 (.dat)。",
    dropNotFirmware: " 不是固件文件 (.dat)。",
    dropNotNow: "现在无法开始升级：未接受拖放的文件。",
  },
};

const $ = id => document.getElementById(id);
const page = {
  texts: kPageTexts.en,
  worker: null,
  hid: "hid" in navigator,
  // The window's button starts enabled, as its template has it; the core turns it off.
  windowButton: true,
  open: false,
  updating: false,
  // From a click (or a drop standing in for one) to its ending in the worker.
  busy: false,
  fileAsked: false,
  // A file dropped to start an update: the answer to that click's file question.
  dropped: null,
  keptUp: false,
  logUrl: null,
  closeQuestion: "",
  cause: "",
};

function say(text) {
  $("notice").textContent = text;
  $("notice").hidden = !text;
}

function usable() {
  return page.hid && window.isSecureContext;
}

// The window's button, and a click that asks for a controller while none is open.
function refreshButton() {
  $("update").disabled = !usable() || page.updating || !(page.windowButton || !page.open);
}

function onTexts(texts) {
  page.texts = texts.chinese ? kPageTexts.zh : kPageTexts.en;
  document.documentElement.lang = texts.chinese ? "zh-CN" : "en";
  $("instructions").textContent = texts.instructions.replace(/\r\n/g, "\n");
  $("success").textContent = texts.successLabel.replace(/\r\n/g, "\n");
  $("file-label").textContent = page.texts.chooseFile + " (.dat)";
  $("drop-text").textContent = page.texts.drop;
  $("file-cancel").textContent = page.texts.cancel;
  $("log").textContent = page.texts.saveLog;
  page.closeQuestion = texts.closeWhileUpdating;
  setCaption(texts.title);
  if (!window.isSecureContext) say(page.texts.insecure);
  else if (!page.hid) say(page.texts.noHid);
}

function setCaption(text) {
  const caption = text.trim();
  $("caption").textContent = caption;
  document.title = caption;
}

function onState(state) {
  page.open = state.open;
  page.updating = state.updating;
  // The last update's cause stands until the next click, through the device events after it.
  if (state.cause) page.cause = state.cause;
  if (page.cause) {
    say(page.texts.cause + page.cause);
  } else if (state.cannotOpen) {
    let text = page.texts.cannotOpen + (state.cannotOpen.reason ? " (" + state.cannotOpen.reason + ")." : ".");
    if (state.cannotOpen.denied) text += "\n" + page.texts.deniedLinux + "\n" + state.cannotOpen.hint;
    say(text.trimEnd());
  } else if (usable()) {
    say("");
  }
  refreshButton();
}

// From the confirmation to the ending: the tab asks before it closes, and the screen stays on.
function keepUp(on) {
  page.keptUp = on;
  page.updating = on || page.updating;
  if (on) holdScreen();
  else releaseScreen();
}

const wake = { lock: null, asking: false };

// A browser without the Wake Lock API, or one that refuses (a hidden tab, a
// policy, low battery), leaves the screen to its settings: the update goes on.
async function holdScreen() {
  if (!page.keptUp || wake.asking || wake.lock || !navigator.wakeLock) return;
  if (document.visibilityState !== "visible") return; // taken again when the tab is back
  wake.asking = true;
  let lock = null;
  try {
    lock = await navigator.wakeLock.request("screen");
  } catch (error) {
    lock = null;
  }
  wake.asking = false;
  if (!lock) return;
  if (!page.keptUp) {
    lock.release().catch(() => {});
    return;
  }
  if (lock.released) return; // let go already (hidden meanwhile): asked again when visible
  wake.lock = lock;
  // The browser lets it go by itself when the tab is hidden.
  lock.addEventListener("release", () => { if (wake.lock === lock) wake.lock = null; });
}

function releaseScreen() {
  const lock = wake.lock;
  wake.lock = null;
  if (lock) lock.release().catch(() => {});
}

// Every ending, also one the core could not tell (the worker failed).
function clickEnded() {
  page.busy = false;
  page.fileAsked = false;
  page.dropped = null;
  $("file-step").hidden = true;
  keepUp(false);
}

function showBox(message) {
  $("box-caption").textContent = message.caption;
  $("box-text").textContent = message.text.replace(/\r\n/g, "\n");
  $("box-cancel").hidden = !message.okCancel;
  const box = $("box");
  box.returnValue = "";
  box.onclose = () => {
    page.worker.postMessage({ type: "boxAnswer", ok: box.returnValue === "ok" || (!message.okCancel) });
  };
  box.showModal();
  $("box-ok").focus();
}

function askFile(message) {
  page.fileAsked = true;
  if (page.dropped) {
    const file = page.dropped;
    page.dropped = null;
    giveFile(file);
    return;
  }
  $("file-label").textContent = message.label;
  $("file").value = "";
  $("file-step").hidden = false;
}

function giveFile(file) {
  if (!page.fileAsked) return; // one answer to each question
  page.fileAsked = false;
  $("file-step").hidden = true;
  if (!file) {
    page.worker.postMessage({ type: "file", bytes: null });
    return;
  }
  say(""); // a refused drop's sentence is answered
  file.arrayBuffer().then(
    bytes => page.worker.postMessage({ type: "file", name: file.name, bytes }, [bytes]),
    () => page.worker.postMessage({ type: "file", bytes: null }));
}

function offerLog(bytes) {
  if (page.logUrl) URL.revokeObjectURL(page.logUrl);
  page.logUrl = URL.createObjectURL(new Blob([bytes], { type: "application/octet-stream" }));
  $("log").href = page.logUrl;
  $("log-place").hidden = false;
}

function onWorker(event) {
  const message = event.data;
  switch (message.type) {
    case "texts": onTexts(message.texts); break;
    case "state": onState(message.state); break;
    case "button": page.windowButton = message.number !== 0; refreshButton(); break;
    case "progress": $("progress").value = message.number; break;
    case "success": $("success").hidden = message.number === 0; break;
    case "caption": setCaption(message.text); break;
    case "wait": document.body.classList.toggle("waiting", message.number !== 0); break;
    case "keepUp": keepUp(message.number !== 0); break;
    case "box": showBox(message); break;
    case "chooseFile": askFile(message); break;
    case "log": offerLog(message.bytes); break;
    case "ready": document.body.dataset.ready = "1"; break;
    // Each click's ending, for whoever watches the page (its tests).
    case "done":
      clickEnded();
      document.body.dataset.updates = String(Number(document.body.dataset.updates || 0) + 1);
      break;
    case "fault": clickEnded(); say(page.texts.fault + message.text); break;
  }
}

// The "USB_Update" click, or a dropped file standing in for the click and the file's choice.
async function onClick(dropped = null) {
  if (!usable() || page.busy) return;
  page.busy = true;
  page.dropped = dropped;
  $("log-place").hidden = true;
  page.cause = "";
  say(""); // what still holds is told again at this click's end
  if (page.open) {
    page.worker.postMessage({ type: "update" });
    return;
  }
  // No controller yet: the browser's chooser, then the click goes on in the worker.
  let devices = [];
  try {
    devices = await navigator.hid.requestDevice({ filters: kFilters });
  } catch (error) {
    clickEnded();
    say(String(error.message || error));
    return;
  }
  if (devices.length === 0) {
    clickEnded();
    say(page.texts.noneChosen);
    return;
  }
  page.worker.postMessage({ type: "granted" });
}

// Why a drop cannot be the firmware file; "" when it can.
function refusalOf(files) {
  if (files.length !== 1) return page.texts.dropOne;
  if (!/\.dat$/i.test(files[0].name)) return files[0].name + page.texts.dropNotFirmware;
  return "";
}

// A drop answers the file question when it is asked; otherwise it is the click
// with its file chosen, when the click could be made. Nothing a running update
// holds is touched by a drop.
function onDrop(event) {
  event.preventDefault(); // the browser must not open the file in the page's place
  showDragOver(false);
  const files = Array.from((event.dataTransfer && event.dataTransfer.files) || []);
  if (page.fileAsked) {
    const refusal = refusalOf(files);
    if (refusal) say(refusal);
    else giveFile(files[0]);
    return;
  }
  if (!usable()) return;
  if (page.busy || page.updating || $("box").open) {
    say(page.texts.dropBusy);
    return;
  }
  if ($("update").disabled) {
    say(page.texts.dropNotNow);
    return;
  }
  const refusal = refusalOf(files);
  if (refusal) say(refusal);
  else onClick(files[0]);
}

let dragDepth = 0;
function showDragOver(on) {
  dragDepth = on ? dragDepth + 1 : 0;
  document.body.classList.toggle("drag-over", dragDepth > 0);
}

function start() {
  $("update").addEventListener("click", () => onClick());
  $("file").addEventListener("change", () => giveFile($("file").files[0] || null));
  $("file-cancel").addEventListener("click", () => giveFile(null));
  // The whole page takes a drop; the file question's box shows where.
  window.addEventListener("dragenter", () => showDragOver(true));
  window.addEventListener("dragleave", () => {
    dragDepth = Math.max(0, dragDepth - 1);
    if (dragDepth === 0) showDragOver(false);
  });
  window.addEventListener("dragover", event => {
    event.preventDefault();
    if (event.dataTransfer) event.dataTransfer.dropEffect = "copy";
  });
  window.addEventListener("drop", onDrop);
  window.addEventListener("beforeunload", event => {
    if (!page.keptUp) return;
    event.preventDefault();
    event.returnValue = page.closeQuestion;
  });
  // The browser lets the screen's lock go while the tab is hidden.
  document.addEventListener("visibilitychange", () => {
    if (document.visibilityState === "visible") holdScreen();
  });
  page.worker = new Worker("worker.js");
  page.worker.onmessage = onWorker;
  page.worker.onerror = event => {
    clickEnded();
    say(page.texts.fault + (event.message || "the worker did not start"));
  };
  refreshButton();
}

start();
