// The page's entry: listeners, the four native events, then the start-up.

import * as shell from './bridge.js';
import { installListeners } from './actions.js';
import { page, ignore, render, redraw, reloadState, refreshCalendar, openConsent } from './app.js';

const CALENDAR_REFRESH_MS = 5 * 60 * 1000;

const recording = () => Boolean(page.appState && page.appState.recording);

function subscribe() {
  // Before the first state read these change nothing; `recording-changed` reads it.
  shell
    .listen('meeting-due', (event) => {
      if (page.appState && !recording()) openConsent(event.payload);
    })
    .catch(ignore);
  shell
    .listen('tray-record', () => {
      if (page.appState && !recording()) openConsent(null);
    })
    .catch(ignore);
  shell.listen('recording-changed', () => reloadState().catch(ignore)).catch(ignore);
  shell
    .listen('meeting-updated', (event) => {
      const route = page.route;
      if (route.name === 'home' || (route.name === 'meeting' && route.id === event.payload)) redraw();
    })
    .catch(ignore);
}

async function startUp() {
  try {
    await reloadState();
    await refreshCalendar();
    await render();
  } catch {
    // The first state read or drawing failed: no calendar timer, no update check.
    return;
  }
  setInterval(() => {
    refreshCalendar()
      .then(() => {
        if (page.route.name === 'home' && !recording()) return render();
        return undefined;
      })
      .catch(ignore);
  }, CALENDAR_REFRESH_MS);
  shell.checkUpdate().then((update) => {
    if (!update) return;
    page.availableUpdate = update;
    if (page.route.name === 'home') redraw();
  }, ignore);
}

installListeners(document);
subscribe();
startUp();
