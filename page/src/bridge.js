// The one door to the desktop shell: a thin adapter over the bridge object that
// the shell injects into the main window (window.__TOLVAN__, with `invoke` and
// `listen`). Nothing else in the page touches it, so tests can put a recording
// stand-in with the same two functions in its place.

function shell() {
  const bridge = globalThis.__TOLVAN__;
  if (!bridge) throw new Error('The Tolvan Meet shell is not available.');
  return bridge;
}

// Calls a command by name with named arguments. Resolves with the reply or
// rejects with the failure (the native side's plain text), unchanged.
export function invoke(cmd, args = {}) {
  return new Promise((resolve, reject) => {
    shell().invoke(cmd, args).then(resolve, reject);
  });
}

// Subscribes to a native event; the handler gets { event, id, payload }.
export function listen(event, handler) {
  return new Promise((resolve, reject) => {
    shell().listen(event, handler).then(resolve, reject);
  });
}

// Opens a link in the system's default browser.
export function openUrl(url) {
  return invoke('plugin:opener|open_url', { url });
}

// Asks the updater for a newer release: null, or a record whose `version` the page shows.
export function checkUpdate() {
  return invoke('plugin:updater|check', {});
}

// Downloads, verifies and installs the release that checkUpdate found.
export function downloadAndInstall(update) {
  return invoke('plugin:updater|download_and_install', { rid: update.rid });
}

// Restarts the application; the returned promise never settles when it works.
export function restart() {
  return invoke('plugin:process|restart', {});
}
