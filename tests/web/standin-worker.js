// Loaded in the page's worker ahead of its own script (the tests' server puts
// one importScripts line before worker.js): WebHID's navigator.hid is replaced
// by a stand-in whose one device is the project's simulated controller
// (morvane-sim.wasm), set up with the case's --sim-* options (/standin/case.js
// sets STANDIN_CASE). The page's own code is otherwise served as it is.
(() => {
  "use strict";
  importScripts("/standin/case.js", "/standin/morvane-sim.js");
  const config = self.STANDIN_CASE;
  const channel = new BroadcastChannel("morvane-standin");
  let sim = null;
  let device = null;
  let granted = config.granted;
  let reportsSent = 0;
  const hid = new EventTarget();

  // Once the bar reaches the case's step: a call into the core that throws (the
  // page's own machinery failing mid-update), or a breakpoint where a debugger
  // attached holds the worker (the pictures' page standing still mid-update).
  if (config.coreFails || config.holdAt) {
    let glue = null;
    let held = false;
    Object.defineProperty(self, "MorvanePage", { configurable: true, get: () => glue, set(value) {
      const tell = value.tell;
      value.tell = function (type, number, text) {
        if (type === "progress" && number >= config.coreFails) throw new Error("stand-in: the core's call failed");
        const told = tell.call(this, type, number, text);
        if (type === "progress" && number >= config.holdAt && !held) {
          held = true;
          debugger; // eslint-disable-line no-debugger
        }
        return told;
      };
      glue = value;
    } });
  }

  class StandInDevice extends EventTarget {
    constructor(productId) {
      super();
      this.vendorId = 0x3a73;
      this.productId = productId;
      this.productName = "Simulated controller";
      this.collections = [{ usagePage: 0xff00, usage: 1, inputReports: [{ reportId: 0 }], outputReports: [{ reportId: 0 }] }];
      this.opened = false;
      this.gone = false;
      this.oninputreport = null;
    }
    async open() {
      if (this.gone) throw new DOMException("Failed to open the device.", "NotFoundError");
      if (config.denyOpen) throw new DOMException("Failed to open the device.", "NotAllowedError");
      this.opened = true;
    }
    async close() { this.opened = false; }
    async sendReport(reportId, data) {
      if (this.gone || !this.opened) throw new DOMException("Failed to write the report.", "NotAllowedError");
      ++reportsSent;
      const bytes = new Uint8Array(data.byteLength + 1);
      bytes[0] = reportId;
      bytes.set(new Uint8Array(data.buffer || data, data.byteOffset || 0, data.byteLength), 1);
      const at = sim._malloc(bytes.length);
      sim.HEAPU8.set(bytes, at);
      const written = sim._sim_write(at, bytes.length);
      sim._free(at);
      // The replies come as the device's input reports do: after the write has returned.
      Promise.resolve().then(pump);
      if (written < 0) throw new DOMException("Failed to write the report.", "NetworkError");
    }
  }

  let timer = null;
  function pump() {
    if (!sim) return;
    const at = sim._malloc(64);
    for (;;) {
      if (!device || device.gone) break;
      const n = sim._sim_read(at, 64);
      if (n <= 0) break;
      const report = sim.HEAPU8.slice(at, at + n);
      const event = new Event("inputreport");
      event.device = device;
      event.reportId = 0;
      event.data = new DataView(report.buffer);
      device.dispatchEvent(event);
    }
    sim._free(at);
    takeEvents();
    // Replies the controller holds back (late queries, a slow erase) are looked for again soon.
    if (sim._sim_pending() > 0 && timer === null) timer = setTimeout(() => { timer = null; pump(); }, 2);
  }

  function takeEvents() {
    const at = sim._malloc(64);
    const n = sim._sim_take_events(at, 16);
    const codes = Array.from(sim.HEAPU32.subarray(at >> 2, (at >> 2) + n));
    sim._free(at);
    for (const code of codes) {
      if (code === 0x8004 && device && !device.gone) {
        device.gone = true;
        const left = device;
        const event = new Event("disconnect");
        event.device = left;
        setTimeout(() => hid.dispatchEvent(event), 0);
      } else if (code === 0x8000) {
        device = new StandInDevice(sim._sim_product_id());
        const event = new Event("connect");
        event.device = device;
        setTimeout(() => hid.dispatchEvent(event), 0);
      }
    }
  }

  const ready = MorvaneSim({ locateFile: file => "/standin/" + file }).then(module => {
    sim = module;
    const text = config.options.join("\n");
    const at = sim._malloc(text.length * 4 + 1);
    sim.stringToUTF8 ? sim.stringToUTF8(text, at, text.length * 4 + 1) : sim.HEAPU8.set(new TextEncoder().encode(text + "\0"), at);
    const failed = sim._sim_setup(at);
    sim._free(at);
    if (failed) throw new Error("stand-in: " + sim.UTF8ToString(sim._sim_error()));
    if (config.flash) {
      const bytes = Uint8Array.from(atob(config.flash), c => c.charCodeAt(0));
      const where = sim._malloc(bytes.length);
      sim.HEAPU8.set(bytes, where);
      sim._sim_load_flash(where, bytes.length);
      sim._free(where);
    }
    // A controller plugged in later comes when the test says so.
    if (!config.unplugged) device = new StandInDevice(sim._sim_product_id());
  });

  function plugIn() {
    device = new StandInDevice(sim._sim_product_id());
    const event = new Event("connect");
    event.device = device;
    hid.dispatchEvent(event);
  }

  hid.getDevices = async () => {
    await ready;
    return granted && device && !device.gone ? [device] : [];
  };
  hid.requestDevice = async () => { throw new DOMException("Must be handling a user gesture", "SecurityError"); };
  Object.defineProperty(WorkerNavigator.prototype, "hid", { get() { return hid; }, configurable: true });

  channel.onmessage = async event => {
    const message = event.data;
    if (message.type === "grant") {
      await ready;
      granted = true;
      channel.postMessage({ type: "granted" });
    } else if (message.type === "plug") {
      await ready;
      plugIn();
    } else if (message.type === "flash?") {
      await ready;
      const size = sim._sim_flash(0, 0);
      const at = sim._malloc(size);
      sim._sim_flash(at, size);
      const bytes = sim.HEAPU8.slice(at, at + size);
      sim._free(at);
      let text = "";
      for (let i = 0; i < bytes.length; i += 0x8000) text += String.fromCharCode.apply(null, bytes.subarray(i, i + 0x8000));
      channel.postMessage({ type: "flash", base64: btoa(text), malformed: sim._sim_malformed(), reportsSent });
    }
  };
})();
