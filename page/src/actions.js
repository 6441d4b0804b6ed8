// The document-wide click and submit listeners and the actions they run.

import { api } from './api.js';
import * as shell from './bridge.js';
import {
  page,
  ignore,
  render,
  redraw,
  reloadState,
  openConsent,
  closeConsent,
  signInWith,
  showError,
} from './app.js';

// Runs a command that an action waits for; a failure is shown in an alert and
// ends the action (resolves to `failed`).
const failed = Symbol('failed');
async function attempt(call) {
  try {
    return await call();
  } catch (failure) {
    showError(failure);
    return failed;
  }
}

function setInstallButtons(disabled) {
  for (const button of document.querySelectorAll('[data-act="install-update"]')) button.disabled = disabled;
}

async function installUpdate() {
  const update = page.availableUpdate;
  // One install at a time: a second click while one runs would start another.
  if (!update || page.installing) return;
  page.installing = true;
  setInstallButtons(true);
  try {
    await shell.downloadAndInstall(update);
    await shell.restart();
  } catch (failure) {
    page.installing = false;
    setInstallButtons(false);
    showError(failure);
  }
}

async function runAction(name, control) {
  switch (name) {
    case 'sign-in':
      return signInWith('browser');
    case 'device':
      return signInWith('device');
    case 'record':
      return openConsent(null);
    case 'record-event': {
      const id = control.getAttribute('data-id');
      const events = Array.isArray(page.upcomingEvents) ? page.upcomingEvents : [];
      return openConsent(events.find((event) => event && event.id === id) ?? null);
    }
    case 'cancel':
      return closeConsent();
    case 'stop': {
      const id = await attempt(() => api.stop());
      if (id === failed) return;
      page.route = { name: 'meeting', id };
      reloadState().catch(ignore);
      return;
    }
    case 'join':
      await attempt(() => api.joinMeet(control.getAttribute('data-link')));
      return;
    case 'retry': {
      if ((await attempt(() => api.retry(control.getAttribute('data-id')))) === failed) return;
      redraw();
      return;
    }
    case 'back':
      page.route = { name: 'home' };
      return render();
    case 'settings':
      page.route = { name: 'settings' };
      return render();
    case 'netlog':
      page.route = { name: 'netlog' };
      return render();
    case 'sign-out': {
      if ((await attempt(() => api.signOut())) === failed) return;
      page.route = { name: 'home' };
      reloadState().catch(ignore);
      return;
    }
    case 'check-update': {
      const update = await attempt(() => shell.checkUpdate());
      if (update === failed) return;
      page.availableUpdate = update ?? null;
      control.textContent = update
        ? `Update ${update.version} ready — go back to install`
        : 'You have the latest version.';
      return;
    }
    case 'install-update':
      return installUpdate();
    default:
  }
}

function consentArgs(fields) {
  const event = page.consentEvent;
  const args = { title: fields.get('title') ?? '', calendarEventId: event ? event.id : null };
  if (event) args.platform = event.platform;
  args.attendees = event ? event.attendees : [];
  args.consentConfirmed = fields.get('told') !== null;
  return args;
}

function settingsRecord(fields) {
  const current = (page.appState && page.appState.settings) || {};
  return {
    ...current,
    mode: fields.get('mode') === 'standard' ? 'standard' : 'private',
    localModel: fields.get('localModel') ?? current.localModel,
    autoStart: fields.get('autoStart') !== null,
    keepAudio: fields.get('keepAudio') !== null,
  };
}

async function submitForm(name, fields) {
  switch (name) {
    case 'consent': {
      if ((await attempt(() => api.start(consentArgs(fields)))) === failed) return;
      closeConsent();
      reloadState().catch(ignore);
      return;
    }
    case 'join':
      await attempt(() => api.joinMeet(fields.get('link') ?? ''));
      return;
    case 'settings': {
      if ((await attempt(() => api.saveSettings(settingsRecord(fields)))) === failed) return;
      page.route = { name: 'home' };
      reloadState().catch(ignore);
      return;
    }
    default:
  }
}

export function installListeners(doc) {
  doc.addEventListener('click', (event) => {
    const target = event.target instanceof Element ? event.target : event.target && event.target.parentElement;
    if (!target) return;
    const link = target.closest('[data-open]');
    if (link) {
      event.preventDefault();
      shell.openUrl(link.getAttribute('data-open')).catch(ignore);
      return;
    }
    const row = target.closest('[data-meeting]');
    if (row) {
      event.preventDefault();
      page.route = { name: 'meeting', id: row.getAttribute('data-meeting') };
      redraw();
      return;
    }
    const control = target.closest('[data-act]');
    if (control) runAction(control.getAttribute('data-act'), control).catch(ignore);
  });

  doc.addEventListener('submit', (event) => {
    event.preventDefault();
    const form = event.target;
    if (!(form instanceof HTMLFormElement)) return;
    submitForm(form.getAttribute('data-form'), new FormData(form)).catch(ignore);
  });
}
