// Evaluated in the page before its own scripts: the browser's chooser, which a
// headless browser never shows, stands in as a user who picks the simulated
// controller. It records what the page asked for (the filters).
(() => {
  "use strict";
  if (!navigator.hid) return;
  const channel = new BroadcastChannel("morvane-standin");
  window.__standinAsked = [];
  navigator.hid.requestDevice = options => {
    window.__standinAsked.push(JSON.parse(JSON.stringify(options)));
    return new Promise(resolve => {
      channel.onmessage = event => {
        if (event.data.type === "granted") resolve([{ standIn: true }]);
      };
      channel.postMessage({ type: "grant" });
    });
  };
})();
