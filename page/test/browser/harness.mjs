// Runs the built page in Debian's Chromium against a stand-in for the shell's
// bridge. The page is served the way the program serves it: exact paths from
// the built folder, every other path answered with index.html, and the
// content-security policy of the main window (plus the script hash the shell
// adds), so an inline script or a blocked resource shows up as a failure.

import { execFileSync } from 'node:child_process';
import { createHash } from 'node:crypto';
import fs from 'node:fs';
import http from 'node:http';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';

const pageDir = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..', '..');

// The folder built by CMake (TOLVAN_PAGE_DIST), or a fresh build of our own.
let builtDir = process.env.TOLVAN_PAGE_DIST;
export function distDir() {
  if (!builtDir) {
    builtDir = fs.mkdtempSync(path.join(os.tmpdir(), 'tolvan-page-'));
    execFileSync(process.execPath, [path.join(pageDir, 'build.mjs'), '--out', builtDir], { stdio: 'ignore' });
  }
  return builtDir;
}

const TYPES = { '.html': 'text/html; charset=utf-8', '.js': 'text/javascript', '.css': 'text/css' };

// routes: extra paths to serve, { '/path': [content type, body] }; HTML ones
// get the same policy.
export async function startServer(routes = {}) {
  const dist = distDir();
  const manifest = JSON.parse(fs.readFileSync(path.join(dist, 'manifest.json'), 'utf8'));
  const files = new Map();
  for (const url of [manifest.index, manifest.script, manifest.style]) {
    files.set(url, fs.readFileSync(path.join(dist, url)));
  }
  const scriptHash = createHash('sha256').update(files.get(manifest.script)).digest('base64');
  const csp =
    "default-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data:; " +
    `connect-src 'self' ipc: http://ipc.localhost; script-src 'self' 'sha256-${scriptHash}'`;
  const requests = [];
  const server = http.createServer((req, res) => {
    const url = new URL(req.url, 'http://127.0.0.1').pathname;
    requests.push(url);
    if (Object.hasOwn(routes, url)) {
      const [type, body] = routes[url];
      const headers = { 'Content-Type': type, 'Cache-Control': 'no-store' };
      if (type.startsWith('text/html')) headers['Content-Security-Policy'] = csp;
      res.writeHead(200, headers);
      res.end(body);
      return;
    }
    const key = files.has(url) ? url : manifest.index;
    const headers = { 'Content-Type': TYPES[path.extname(key)], 'Cache-Control': 'no-store' };
    if (key === manifest.index) headers['Content-Security-Policy'] = csp;
    res.writeHead(200, headers);
    res.end(files.get(key));
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  const base = `http://127.0.0.1:${server.address().port}`;
  return { base, manifest, requests, close: () => new Promise((resolve) => server.close(resolve)) };
}

export function launchBrowser() {
  // launch() gives every browser a new, empty profile folder of its own.
  return chromium.launch({
    executablePath: process.env.TOLVAN_CHROMIUM || '/usr/bin/chromium',
    headless: true,
    args: [
      '--no-sandbox',
      '--disable-gpu',
      '--disable-background-networking',
      '--disable-component-update',
      '--disable-sync',
      '--no-first-run',
    ],
  });
}

// Runs in the page before any of its scripts: a bridge with the shell's two
// functions that records every call, answers from a table and can emit events.
// A table entry is {ok: value}, {err: text}, {hold: true} (the call waits until
// the test releases it) or a list of these, used in turn, the last one kept.
export function installMockBridge(initialTable) {
  const clone = (v) => (v === undefined ? undefined : JSON.parse(JSON.stringify(v)));
  const mock = {
    calls: [],
    table: Object.assign({ 'plugin:event|listen': { ok: 0 } }, initialTable),
    held: [],
    handlers: {},
    nextId: 1,
    errors: [],
  };
  const settle = (answer, resolve, reject) => {
    if ('err' in answer) reject(answer.err);
    else resolve(clone(answer.ok));
  };
  mock.release = (cmd, answer) => {
    const i = mock.held.findIndex((h) => h.cmd === cmd);
    if (i < 0) throw new Error(`no call of ${cmd} is waiting`);
    const [h] = mock.held.splice(i, 1);
    settle(answer, h.resolve, h.reject);
  };
  mock.emit = (event, payload) => {
    for (const { id, handler } of mock.handlers[event] || []) {
      try {
        handler({ event, id, payload: clone(payload) });
      } catch (err) {
        mock.errors.push(String(err));
      }
    }
  };
  const bridge = {
    invoke(cmd, args) {
      mock.calls.push({ cmd, args: clone(args) });
      let answer = mock.table[cmd];
      if (Array.isArray(answer)) answer = answer.length > 1 ? answer.shift() : answer[0];
      if (!answer) return Promise.reject(`Command ${cmd} not found`);
      return new Promise((resolve, reject) => {
        if (answer.hold) mock.held.push({ cmd, resolve, reject });
        else settle(answer, resolve, reject);
      });
    },
    listen(event, handler) {
      const id = mock.nextId++;
      (mock.handlers[event] ||= []).push({ id, handler });
      return bridge.invoke('plugin:event|listen', { event, handler: id }).then(() => id);
    },
  };
  window.__TOLVAN__ = Object.freeze(bridge);
  window.__mock = mock;
  window.addEventListener('securitypolicyviolation', (e) => mock.errors.push(`csp: ${e.violatedDirective} ${e.blockedURI}`));
  window.addEventListener('error', (e) => mock.errors.push(`error: ${e.message}`));
}

export const T0 = Date.parse('2026-10-08T14:00:00Z');

// Opens the page with the given reply table. Options: clock (the start time in
// ms of Playwright's fake clock, T0 by default; false for the real clock),
// colorScheme, viewport, path.
export async function openPage(browser, server, table, options = {}) {
  const context = await browser.newContext({
    locale: 'en-US',
    timezoneId: 'UTC',
    viewport: options.viewport || { width: 460, height: 680 },
    colorScheme: options.colorScheme || 'light',
  });
  const page = await context.newPage();
  const alerts = [];
  const consoleErrors = [];
  page.on('dialog', (dialog) => {
    alerts.push(dialog.message());
    dialog.accept().catch(() => {});
  });
  page.on('console', (msg) => {
    if (msg.type() === 'error') consoleErrors.push(msg.text());
  });
  page.on('pageerror', (err) => consoleErrors.push(String(err)));
  if (options.clock !== false) {
    // The fake clock stands still until a test moves it with runFor, so the
    // page's timers fire exactly when a test says, however loaded the machine.
    // (It runs between install and pause, so it is installed a minute early.)
    const time = options.clock ?? T0;
    await page.clock.install({ time: time - 60000 });
    await page.clock.pauseAt(time);
  }
  await page.addInitScript(installMockBridge, table);
  await page.goto(`${server.base}${options.path || '/'}`);
  const p = new PageDriver(page, context, alerts, consoleErrors);
  return p;
}

export class PageDriver {
  constructor(page, context, alerts, consoleErrors) {
    this.page = page;
    this.context = context;
    this.alerts = alerts;
    this.consoleErrors = consoleErrors;
  }

  close() {
    return this.context.close();
  }

  // Lets the page's promises settle: a round trip through the page.
  async settle() {
    for (let i = 0; i < 3; i += 1) await this.page.evaluate(() => new Promise((r) => queueMicrotask(r)));
  }

  calls() {
    return this.page.evaluate(() => window.__mock.calls);
  }

  async callsOf(cmd) {
    return (await this.calls()).filter((c) => c.cmd === cmd).map((c) => c.args);
  }

  async names() {
    return (await this.calls()).map((c) => c.cmd);
  }

  reply(cmd, answer) {
    return this.page.evaluate(([c, s]) => {
      window.__mock.table[c] = s;
    }, [cmd, answer]);
  }

  release(cmd, answer) {
    return this.page.evaluate(([c, s]) => window.__mock.release(c, s), [cmd, answer]);
  }

  emit(event, payload) {
    return this.page.evaluate(([e, p]) => window.__mock.emit(e, p), [event, payload]);
  }

  held() {
    return this.page.evaluate(() => window.__mock.held.map((h) => h.cmd));
  }

  errors() {
    return this.page.evaluate(() => window.__mock.errors);
  }

  appHtml() {
    return this.page.evaluate(() => document.getElementById('app').innerHTML);
  }

  appText() {
    return this.page.evaluate(() => document.getElementById('app').textContent);
  }

  modalHtml() {
    return this.page.evaluate(() => document.getElementById('modal').innerHTML);
  }

  // Waits until the page state satisfies fn (run in the page with arg).
  async until(fn, arg, what = String(fn)) {
    try {
      await this.page.waitForFunction(fn, arg, { polling: 20, timeout: 15000 });
    } catch (err) {
      const html = await this.appHtml().catch(() => '?');
      throw new Error(`timed out waiting for ${what}\n#app: ${html}\n${err.message}`);
    }
  }

  untilText(text) {
    return this.until((t) => document.getElementById('app').textContent.includes(t), text, `#app to show ${JSON.stringify(text)}`);
  }

  untilCalls(cmd, count) {
    return this.until(
      ([c, n]) => window.__mock.calls.filter((x) => x.cmd === c).length >= n,
      [cmd, count],
      `${count} calls of ${cmd}`,
    );
  }

  // Alerts are seen in node, so this polls here.
  async untilAlerts(count) {
    const deadline = Date.now() + 15000;
    while (this.alerts.length < count) {
      if (Date.now() > deadline) throw new Error(`expected ${count} alerts, got ${JSON.stringify(this.alerts)}`);
      await new Promise((r) => setTimeout(r, 20));
    }
  }

  click(selector) {
    return this.page.click(selector);
  }
}

// Shared records for the tests.
export const SETTINGS = { mode: 'private', localModel: 'base.en', language: 'sv', autoStart: true, leadMinutes: 3, keepAudio: false };
export const NOTICE =
  'Everyone on this call must know it is being recorded and transcribed. Some states (California, Florida, Washington and others) require every person\'s consent. Say so at the start of the call before you continue.';

export function stateReply(overrides = {}) {
  return {
    signedIn: true,
    identity: { zunoId: 'z-1', email: 'ada@example.com', name: 'Ada Lovelace', orgSlug: 'analytical' },
    settings: { ...SETTINGS },
    recording: null,
    notice: NOTICE,
    noticeVersion: 'tolvan-meet-2026-10-08',
    version: '0.1.1',
    networkLogPath: '/home/ada/.local/share/com.tolvan.meet/network-log.jsonl',
    dataDir: '/home/ada/.local/share/com.tolvan.meet',
    ...overrides,
  };
}

export const SIGNED_OUT = stateReply({ signedIn: false, identity: null });

export function meetingRecord(overrides = {}) {
  return {
    id: '0b7c6a52-3f1e-4c1a-9a57-2d2f0c1e9b11',
    title: 'Acme renewal',
    calendarEventId: null,
    platform: 'zoom',
    attendees: [],
    startedAt: '2026-10-08T09:30:00.123+00:00',
    endedAt: '2026-10-08T10:00:00+00:00',
    mode: 'private',
    consent: {
      noticeVersion: 'tolvan-meet-2026-10-08',
      notice: NOTICE,
      confirmedAt: '2026-10-08T09:30:00+00:00',
      method: 'reminder-confirmed',
      announced: true,
    },
    status: 'sent',
    transcript: [],
    transcriptEngine: '',
    remoteId: null,
    remoteUrl: null,
    error: null,
    ...overrides,
  };
}

export function calendarEvent(overrides = {}) {
  return {
    id: 'evt-1',
    title: 'Weekly sync',
    start: '2026-10-08T15:00:00Z',
    end: '2026-10-08T15:30:00Z',
    joinUrl: 'https://zoom.us/j/123',
    platform: 'zoom',
    attendees: [{ email: 'bo@example.com', name: 'Bo' }],
    ...overrides,
  };
}

// The usual table of a signed-in start.
export function signedInTable(extra = {}) {
  return {
    get_state: { ok: stateReply() },
    list_meetings: { ok: [] },
    upcoming_events: { ok: [] },
    'plugin:updater|check': { ok: null },
    ...extra,
  };
}
