// The built page in WebKitGTK (the engine of the program's window), driven
// through WebKitWebDriver and MiniBrowser on the test session's display, next
// to Chromium: the same replies must give the same screen, timestamps with 0,
// 3, 6 or 9 fraction digits and other offsets included.
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import net from 'node:net';
import path from 'node:path';
import { after, before, test } from 'node:test';
import {
  distDir,
  startServer,
  launchBrowser,
  openPage,
  installMockBridge,
  signedInTable,
  meetingRecord,
  calendarEvent,
} from '../browser/harness.mjs';

const MINIBROWSER = process.env.TOLVAN_MINIBROWSER || '/usr/lib/x86_64-linux-gnu/webkit2gtk-4.1/MiniBrowser';

const STAMPS = [
  '2026-10-08T14:05:07Z',
  '2026-10-08T14:05:07+00:00',
  '2026-10-08T14:05:07.123+00:00',
  '2026-10-08T14:05:07.123456+00:00',
  '2026-10-08T14:05:07.123456789+00:00',
  '2026-10-08T16:05:07.999999999+02:00',
  '2026-10-08T09:35:07.5-04:30',
];
const TABLE = signedInTable({
  list_meetings: { ok: STAMPS.map((startedAt, i) => meetingRecord({ id: `m${i}`, title: `M${i}`, startedAt })) },
  upcoming_events: { ok: STAMPS.map((start, i) => calendarEvent({ id: `e${i}`, title: `E${i}`, start })) },
});
const plain = (t) => t.replace(/[\u202f\u00a0]/g, ' ');

function freePort() {
  return new Promise((resolve, reject) => {
    const s = net.createServer();
    s.once('error', reject);
    s.listen(0, '127.0.0.1', () => {
      const { port } = s.address();
      s.close(() => resolve(port));
    });
  });
}

let server;
let driver;
let driverUrl;

before(async () => {
  assert.ok(process.env.DISPLAY, 'needs a display: run inside scripts/with-test-env');
  assert.ok(fs.existsSync(MINIBROWSER), `no MiniBrowser at ${MINIBROWSER}`);
  // WebDriver cannot run a script before the page's own, so WebKit gets a copy
  // of index.html whose first script installs the stand-in bridge.
  const index = fs.readFileSync(path.join(distDir(), 'index.html'), 'utf8');
  const withMock = index.replace('<script type="module"', '<script src="/mock.js"></script>\n    <script type="module"');
  assert.notEqual(withMock, index);
  server = await startServer({
    '/mock.js': ['text/javascript', `(${installMockBridge})(${JSON.stringify(TABLE)});`],
    '/webkit.html': ['text/html; charset=utf-8', withMock],
  });
  const port = await freePort();
  driver = spawn('WebKitWebDriver', [`--port=${port}`], {
    stdio: 'ignore',
    env: { ...process.env, TZ: 'UTC', LANG: 'en_US.UTF-8', LC_ALL: 'en_US.UTF-8', NO_AT_BRIDGE: '1' },
  });
  driverUrl = `http://127.0.0.1:${port}`;
  for (let i = 0; ; i += 1) {
    try {
      await fetch(`${driverUrl}/status`);
      break;
    } catch (err) {
      if (i > 100) throw err;
      await new Promise((r) => setTimeout(r, 100));
    }
  }
});

after(async () => {
  driver?.kill();
  await server?.close();
});

async function wd(method, route, body) {
  const res = await fetch(driverUrl + route, {
    method,
    headers: { 'content-type': 'application/json' },
    body: body === undefined ? undefined : JSON.stringify(body),
  });
  const json = await res.json();
  if (!res.ok) throw new Error(`${method} ${route}: ${JSON.stringify(json.value)}`);
  return json.value;
}

const READY = 'return window.__mock.calls.some((c) => c.cmd === "plugin:updater|check") && document.getElementById("app").textContent.includes("E6")';

async function webkitHome() {
  const session = await wd('POST', '/session', {
    capabilities: { alwaysMatch: { 'webkitgtk:browserOptions': { binary: MINIBROWSER, args: ['--automation'] } } },
  });
  const run = (script) => wd('POST', `/session/${session.sessionId}/execute/sync`, { script, args: [] });
  try {
    await wd('POST', `/session/${session.sessionId}/url`, { url: `${server.base}/webkit.html` });
    for (let i = 0; i < 200 && !(await run(READY)); i += 1) await new Promise((r) => setTimeout(r, 100));
    return await run(
      'return { text: document.getElementById("app").textContent, errors: window.__mock.errors, ' +
        'calls: window.__mock.calls.map((c) => c.cmd), bg: getComputedStyle(document.body).backgroundColor, ' +
        'pill: getComputedStyle(document.querySelector(".pill.sent")).color }',
    );
  } finally {
    await wd('DELETE', `/session/${session.sessionId}`).catch(() => {});
  }
}

async function chromiumHome() {
  const browser = await launchBrowser();
  try {
    const p = await openPage(browser, server, TABLE, { clock: false });
    await p.untilCalls('plugin:updater|check', 1);
    await p.untilText('E6');
    return await p.page.evaluate(() => document.getElementById('app').textContent);
  } finally {
    await browser.close();
  }
}

test('WebKitGTK and Chromium draw the same home screen from the same replies', async () => {
  const webkit = await webkitHome();
  const chromium = await chromiumHome();
  assert.deepEqual(webkit.errors, []);
  assert.deepEqual(webkit.calls.slice(4), ['get_state', 'list_meetings', 'upcoming_events', 'list_meetings', 'plugin:updater|check']);
  assert.equal(webkit.bg, 'rgb(251, 250, 247)');
  assert.equal(webkit.pill, 'rgb(47, 122, 79)');
  assert.equal(plain(webkit.text), plain(chromium));
  for (let i = 0; i < STAMPS.length; i += 1) {
    assert.ok(plain(webkit.text).includes(`E${i}2:05 PM · Zoom`), `event ${i}`);
    assert.ok(plain(webkit.text).includes(`M${i}Oct 8 · 2:05 PM · Zoom`), `meeting ${i}`);
  }
});
