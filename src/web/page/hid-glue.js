// WebHID for the core's backend (src/hid/web/WebHidBackend.cpp): the granted
// devices, their input reports and their comings and goings. It moves bytes
// only; every frame is made and judged by the core.
"use strict";

const MorvaneHid = (() => {
  const kArrival = 0x8000;
  const kRemoveComplete = 0x8004;
  const kNodesChanged = 0x0007;

  const paths = new WeakMap(); // HIDDevice -> "webhid:N", one for each object the browser hands out
  let nextPath = 1;
  let present = []; // {path, device}
  const events = [];
  let onEvents = () => {};
  const handles = new Map(); // handle -> {device, queue, waiter, gone}
  let nextHandle = 1;
  const errors = new Map(); // handle (0: the last open) -> {name, message}
  const listening = new WeakSet();

  function pathOf(device) {
    if (!paths.has(device)) paths.set(device, "webhid:" + nextPath++);
    return paths.get(device);
  }

  function added(device) {
    if (present.some(p => p.device === device)) return false;
    present.push({ path: pathOf(device), device });
    events.push(kArrival, kNodesChanged);
    return true;
  }

  function removed(device) {
    const before = present.length;
    present = present.filter(p => p.device !== device);
    for (const handle of handles.values()) {
      if (handle.device !== device) continue;
      handle.gone = true;
      if (handle.waiter) handle.waiter(false);
    }
    if (present.length === before) return false;
    events.push(kRemoveComplete, kNodesChanged);
    return true;
  }

  function delivered(event) {
    const data = new Uint8Array(event.data.buffer, event.data.byteOffset, event.data.byteLength);
    // As hidraw reads give them: an unnumbered report's data alone, a numbered one's id first.
    let report = data.slice();
    if (event.reportId !== 0) {
      report = new Uint8Array(data.length + 1);
      report[0] = event.reportId;
      report.set(data, 1);
    }
    for (const handle of handles.values()) {
      if (handle.device !== event.device || handle.gone) continue;
      if (handle.waiter) handle.waiter(report);
      else handle.queue.push(report);
    }
  }

  function failure(error) {
    return { name: (error && error.name) || "Error", message: (error && error.message) || String(error) };
  }

  return {
    // Takes the browser's list anew (at start, after a grant) and watches it.
    async start(notify) {
      onEvents = notify;
      if (!self.navigator.hid) return;
      navigator.hid.addEventListener("connect", e => { if (added(e.device)) onEvents(); });
      navigator.hid.addEventListener("disconnect", e => { if (removed(e.device)) onEvents(); });
      await this.refresh();
    },
    async refresh() {
      if (!self.navigator.hid) return;
      const devices = await navigator.hid.getDevices();
      let changed = false;
      for (const device of devices) changed = added(device) || changed;
      for (const known of present.slice()) {
        if (!devices.includes(known.device)) changed = removed(known.device) || changed;
      }
      if (changed) onEvents();
    },
    list() {
      return present.map(p => ({ path: p.path, vendorId: p.device.vendorId, productId: p.device.productId }));
    },
    takeEvents(most) {
      return events.splice(0, most);
    },
    // A new handle whose queue holds only reports that come from now on.
    async open(path) {
      const known = present.find(p => p.path === path);
      if (!known) {
        errors.set(0, { name: "NotFoundError", message: "the device is no longer there" });
        return 0;
      }
      try {
        if (!known.device.opened) await known.device.open();
      } catch (error) {
        errors.set(0, failure(error));
        return 0;
      }
      if (!listening.has(known.device)) {
        known.device.addEventListener("inputreport", delivered);
        listening.add(known.device);
      }
      const id = nextHandle++;
      handles.set(id, { device: known.device, queue: [], waiter: null, gone: false });
      errors.delete(0);
      return id;
    },
    // The device stays open for the next handle: closing is asynchronous, and an
    // open that raced it would fail.
    close(id) {
      handles.delete(id);
      errors.delete(id);
    },
    async write(id, report) {
      const handle = handles.get(id);
      if (!handle || handle.gone) {
        errors.set(id, { name: "NotFoundError", message: "the device is gone" });
        return false;
      }
      try {
        await handle.device.sendReport(report[0], report.subarray(1));
        return true;
      } catch (error) {
        errors.set(id, failure(error));
        return false;
      }
    },
    // A report (Uint8Array), null after the time-out with none, false once the device is gone.
    read(id, timeoutMs) {
      const handle = handles.get(id);
      if (!handle) return false;
      if (handle.queue.length > 0) return handle.queue.shift();
      if (handle.gone) {
        errors.set(id, { name: "NotFoundError", message: "the device is gone" });
        return false;
      }
      // A poll, as hidraw's with no time-out: what has come, without a task's wait (4 ms once timers nest).
      if (timeoutMs <= 0) return null;
      return new Promise(resolve => {
        const timer = setTimeout(() => {
          handle.waiter = null;
          resolve(null);
        }, timeoutMs);
        handle.waiter = report => {
          clearTimeout(timer);
          handle.waiter = null;
          if (report === false) errors.set(id, { name: "NotFoundError", message: "the device is gone" });
          resolve(report);
        };
      });
    },
    error(id) {
      return errors.get(id) || { name: "", message: "" };
    },
  };
})();
