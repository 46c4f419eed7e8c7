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
  keptUp: false,
  wakeLock: null,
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

// From the question to the ending: the tab asks before it closes, and the screen stays on.
async function keepUp(on) {
  page.keptUp = on;
  page.updating = on || page.updating;
  if (on) {
    try {
      if (navigator.wakeLock) page.wakeLock = await navigator.wakeLock.request("screen");
    } catch (error) {
      page.wakeLock = null; // a hidden tab or a policy: the update goes on without it
    }
    if (!page.keptUp && page.wakeLock) releaseWakeLock();
  } else {
    releaseWakeLock();
  }
}

function releaseWakeLock() {
  const lock = page.wakeLock;
  page.wakeLock = null;
  if (lock) lock.release().catch(() => {});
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
  $("file-label").textContent = message.label;
  $("file").value = "";
  $("file-step").hidden = false;
}

function giveFile(file) {
  $("file-step").hidden = true;
  if (!file) {
    page.worker.postMessage({ type: "file", bytes: null });
    return;
  }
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
    case "done": document.body.dataset.updates = String(Number(document.body.dataset.updates || 0) + 1); break;
    case "fault": say(page.texts.fault + message.text); break;
  }
}

async function onClick() {
  if (!usable()) return;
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
    say(String(error.message || error));
    return;
  }
  if (devices.length === 0) {
    say(page.texts.noneChosen);
    return;
  }
  page.worker.postMessage({ type: "granted" });
}

function start() {
  $("update").addEventListener("click", onClick);
  $("file").addEventListener("change", () => giveFile($("file").files[0] || null));
  $("file-cancel").addEventListener("click", () => giveFile(null));
  const drop = $("drop");
  drop.addEventListener("dragover", event => { event.preventDefault(); drop.classList.add("over"); });
  drop.addEventListener("dragleave", () => drop.classList.remove("over"));
  drop.addEventListener("drop", event => {
    event.preventDefault();
    drop.classList.remove("over");
    const file = event.dataTransfer.files[0];
    if (file) giveFile(file);
  });
  // A file dropped anywhere else must not make the browser leave the page.
  window.addEventListener("dragover", event => event.preventDefault());
  window.addEventListener("drop", event => event.preventDefault());
  window.addEventListener("beforeunload", event => {
    if (!page.keptUp) return;
    event.preventDefault();
    event.returnValue = page.closeQuestion;
  });
  // The screen lock is let go when the tab is hidden; taken again when it is back.
  document.addEventListener("visibilitychange", () => {
    if (document.visibilityState === "visible" && page.keptUp && !page.wakeLock) keepUp(true);
  });
  page.worker = new Worker("worker.js");
  page.worker.onmessage = onWorker;
  page.worker.onerror = event => say(page.texts.fault + (event.message || "the worker did not start"));
  refreshButton();
}

start();
