// Evaluated in the page before its own scripts (after a line that sets
// window.__standinCase). It stands in for what a headless browser lacks or a
// test must steer, and records what the page does with it, in order, in
// window.__standinSeen:
//  - the browser's chooser, as a user who picks the simulated controller
//    (what the page asked for in window.__standinAsked);
//  - the Wake Lock API, granting, refusing or absent as the case says, and the
//    tab's visibility, so a test can hide the tab mid-update as a user does (the
//    browser then lets the lock go);
//  - what the page sends its worker, its questions, its file question, its bar,
//    and at each step whether leaving the page would ask first.
// Mid-update (the bar's first move) it drops another file on the page, and
// reloads it: the test answers the browser's question by staying.
(() => {
  "use strict";
  const config = window.__standinCase || {};
  const seen = [];
  window.__standinSeen = seen;
  let hidden = false;
  const held = new Set();

  // Whether the page's beforeunload handler would have the browser ask.
  window.__standinAsksToLeave = () => {
    const event = new Event("beforeunload", { cancelable: true });
    window.dispatchEvent(event);
    return event.defaultPrevented;
  };
  const note = (what, more = {}) => seen.push(Object.assign({ what, held: held.size }, more));

  const send = Worker.prototype.postMessage;
  Worker.prototype.postMessage = function (message, ...rest) {
    note("sent", { type: message && message.type });
    return send.call(this, message, ...rest);
  };

  Object.defineProperty(document, "visibilityState", { get: () => (hidden ? "hidden" : "visible"), configurable: true });
  Object.defineProperty(document, "hidden", { get: () => hidden, configurable: true });
  window.__standinVisible = visible => {
    hidden = !visible;
    // As the browser does: a hidden tab holds no screen lock.
    if (hidden) for (const sentinel of Array.from(held)) sentinel.letGo("let go");
    note(visible ? "shown" : "hidden");
    document.dispatchEvent(new Event("visibilitychange"));
  };

  class Sentinel extends EventTarget {
    constructor() {
      super();
      this.type = "screen";
      this.released = false;
      this.onrelease = null;
      held.add(this);
    }
    letGo(what) {
      if (this.released) return;
      this.released = true;
      held.delete(this);
      note(what);
      this.dispatchEvent(new Event("release"));
    }
    async release() { this.letGo("release"); }
  }
  const wakeLock = {
    async request(type) {
      if (config.wakeLock === "refused") {
        note("refused", { type });
        throw new DOMException("Wake Lock permission request denied", "NotAllowedError");
      }
      if (hidden) {
        note("refused", { type });
        throw new DOMException("The requesting page is not visible", "NotAllowedError");
      }
      const sentinel = new Sentinel();
      note("request", { type });
      return sentinel;
    },
  };
  Object.defineProperty(navigator, "wakeLock", { get: () => (config.wakeLock === "absent" ? undefined : wakeLock),
    configurable: true });

  if (navigator.hid) {
    const channel = new BroadcastChannel("morvane-standin");
    window.__standinAsked = [];
    navigator.hid.requestDevice = options => {
      window.__standinAsked.push(JSON.parse(JSON.stringify(options)));
      note("chooser", { gesture: navigator.userActivation.isActive });
      return new Promise(resolve => {
        channel.onmessage = event => {
          if (event.data.type === "granted") resolve([{ standIn: true }]);
        };
        channel.postMessage({ type: "grant" });
      });
    };
  }

  // Another firmware file dropped on the window, through the page's own DOM events.
  function dropAnother() {
    const transfer = new DataTransfer();
    transfer.items.add(new File([new Uint8Array(64)], "other.dat"));
    const target = document.getElementById("window");
    const event = new DragEvent("drop", { dataTransfer: transfer, bubbles: true, cancelable: true });
    target.dispatchEvent(event);
    note("dropped", { prevented: event.defaultPrevented, notice: document.getElementById("notice").textContent });
  }

  let midUpdate = false;
  document.addEventListener("DOMContentLoaded", () => {
    const progress = document.getElementById("progress");
    new MutationObserver(() => {
      const value = progress.value;
      note("progress", { value, asks: window.__standinAsksToLeave() });
      // Pictures are taken of a quiet page: no drop, no reload.
      if (value < 1 || midUpdate || config.quiet) return;
      midUpdate = true;
      dropAnother();
      note("reload");
      location.reload();
      if (config.hideMidUpdate) {
        window.__standinVisible(false);
        window.__standinVisible(true);
      }
    }).observe(progress, { attributes: true, attributeFilter: ["value"] });
    const box = document.getElementById("box");
    new MutationObserver(() => note(box.open ? "box" : "answered",
      { text: document.getElementById("box-text").textContent, asks: window.__standinAsksToLeave() }))
      .observe(box, { attributes: true, attributeFilter: ["open"] });
    const fileStep = document.getElementById("file-step");
    new MutationObserver(() => { if (!fileStep.hidden) note("file asked"); })
      .observe(fileStep, { attributes: true, attributeFilter: ["hidden"] });
  });
})();
