import assert from 'node:assert/strict';
import { test } from 'node:test';
import { useBrowser } from './common.mjs';
import { signedInTable } from './harness.mjs';

const env = useBrowser();

const entries = [
  { at: '2026-10-08T13:00:00Z', method: 'GET', host: 'cal.example', path: '/api/intelligence/calendar/upcoming', requestBytes: 0, contentType: '', carriesAudio: false, status: null, blocked: false },
  { at: '2026-10-08T13:00:01.250+00:00', method: 'GET', host: 'cal.example', path: '/api/intelligence/calendar/upcoming', requestBytes: 0, contentType: '', carriesAudio: false, status: 200, blocked: false },
  { at: '2026-10-08T13:05:00.123456+00:00', method: 'POST', host: 'meet.example', path: '/api/transcriptions', requestBytes: 1280, contentType: 'audio/wav', carriesAudio: true, status: null, blocked: true },
  { at: '2026-10-08T13:06:00.123456789+00:00', method: 'POST', host: 'meet.example', path: '/api/transcriptions', requestBytes: 1048576, contentType: 'audio/wav', carriesAudio: true, status: 201, blocked: false },
  { at: '2026-10-08T13:07:00Z', method: 'GET', host: '<img src=x onerror=alert(1)>', path: '/"x"', requestBytes: 0, contentType: '', carriesAudio: false, status: 404, blocked: false },
];

test('network log rows: newest first, colours by class, arrow, bold "blocked", sizes', () =>
  env.withPage(signedInTable({ network_log: { ok: entries } }), async (p) => {
    await p.untilText('Record a call');
    await p.click('[data-act="netlog"]');
    await p.untilText('Network log');
    assert.deepEqual(await p.callsOf('network_log'), [{ limit: 200 }]);
    const rows = await p.page.evaluate(() =>
      [...document.querySelectorAll('table.net tbody tr')].map((tr) => [
        tr.className,
        ...[...tr.cells].map((td) => td.textContent.replace(/\u202f/g, ' ')),
        getComputedStyle(tr.cells[1]).color,
      ]),
    );
    const fg = 'rgb(29, 27, 22)';
    assert.deepEqual(rows, [
      ['', '1:07 PM', 'GET <img src=x onerror=alert(1)>/"x" → 404', '', '', fg],
      ['audio', '1:06 PM', 'POST meet.example/api/transcriptions → 201', '1.0 MB', 'yes', 'rgb(178, 107, 0)'],
      ['blocked', '1:05 PM', 'POST meet.example/api/transcriptions blocked', '1.3 KB', 'yes', 'rgb(200, 55, 45)'],
      ['', '1:00 PM', 'GET cal.example/api/intelligence/calendar/upcoming → 200', '', '', fg],
      ['', '1:00 PM', 'GET cal.example/api/intelligence/calendar/upcoming', '', '', fg],
    ]);
    assert.equal(await p.page.locator('table.net img').count(), 0);
    assert.equal(await p.page.textContent('table.net tr.blocked b'), 'blocked');
    assert.match(
      await p.page.textContent('#app p.muted.small'),
      /newest first.*File: \/home\/ada\/\.local\/share\/com\.tolvan\.meet\/network-log\.jsonl$/,
    );
    assert.deepEqual(await p.page.$$eval('table.net th', (th) => th.map((x) => x.textContent)), ['Time', 'Request', 'Size', 'Audio']);
  }));

test('a log that cannot be read leaves the previous screen', () =>
  env.withPage(signedInTable({ network_log: { err: 'invalid args `limit`' } }), async (p) => {
    await p.untilText('Record a call');
    await p.click('[data-act="netlog"]');
    await p.untilCalls('network_log', 1);
    await p.settle();
    assert.match(await p.appText(), /Record a call/);
    assert.deepEqual(p.alerts, []);
  }));
