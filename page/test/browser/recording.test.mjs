import assert from 'node:assert/strict';
import { test } from 'node:test';
import { useBrowser } from './common.mjs';
import { signedInTable, stateReply, meetingRecord, T0 } from './harness.mjs';
import { pulseOpacity } from '../../src/format.js';

const env = useBrowser();

const MEETING_ID = '3c0a3a62-9d7e-4a37-8d4f-6b7c8f1f2a10';
// Started 61.5 s before the page's clock, written with microseconds.
const recording = { id: MEETING_ID, title: 'Weekly sync', startedAt: '2026-10-08T13:58:58.500000+00:00', mode: 'private' };
const recordingState = stateReply({ recording });
const stopped = meetingRecord({ id: MEETING_ID, title: 'Weekly sync', status: 'transcribing' });

const table = (extra) =>
  signedInTable({
    get_state: { ok: recordingState },
    levels: { ok: { mic: 0.1, system: 0.01 } },
    stop_recording: { ok: MEETING_ID },
    get_meeting: { ok: { meeting: stopped, notes: null } },
    ...extra,
  });

const screen = (p) =>
  p.page.evaluate(() => {
    const app = document.getElementById('app');
    return {
      title: app.querySelector('h2')?.textContent,
      timer: app.querySelector('.timer')?.textContent,
      widths: [...app.querySelectorAll('.meter i')].map((i) => i.style.width),
      dot: Boolean(app.querySelector('.rec-dot')),
    };
  });

test('the recording screen polls the levels every 500 ms and shows the elapsed time', () =>
  env.withPage(table(), async (p) => {
    await p.untilText('Weekly sync');
    assert.equal(T0 - Date.parse(recording.startedAt), 61500);
    assert.deepEqual(await screen(p), { title: 'Weekly sync', timer: '1:01', widths: ['67%', '33%'], dot: true });
    assert.match(await p.appText(), /If "Others" stays empty while people talk, check in Sound settings/);
    // Start-up draws twice (after the state read and after the calendar read).
    assert.equal((await p.callsOf('levels')).length, 2);
    assert.deepEqual(await p.callsOf('list_meetings'), [], 'no home screen while recording');

    await p.reply('levels', { ok: { mic: 1, system: null } });
    await p.page.clock.runFor(500);
    await p.until(() => document.querySelector('.meter i').style.width === '100%');
    assert.deepEqual(await screen(p), { title: 'Weekly sync', timer: '1:02', widths: ['100%', '0%'], dot: true });
    assert.equal((await p.callsOf('levels')).length, 3);

    // No recording active on the native side (null reply): empty meters.
    await p.reply('levels', { ok: null });
    await p.page.clock.runFor(500);
    await p.until(() => document.querySelector('.meter i').style.width === '0%');
    assert.equal((await p.callsOf('levels')).length, 4);

    // A failed tick is skipped; the timer goes on.
    await p.reply('levels', { err: 'whatever' });
    await p.page.clock.runFor(500);
    await p.untilCalls('levels', 5);
    await p.reply('levels', { ok: { mic: 0.5, system: 0.5 } });
    await p.page.clock.runFor(500);
    await p.until(() => document.querySelector('.meter i').style.width === '90%');
    assert.equal((await screen(p)).timer, '1:03');

    // One timer at most: redraws while recording do not add pollers.
    await p.emit('meeting-updated', 'x');
    await p.emit('recording-changed', true);
    await p.untilCalls('get_state', 2);
    await p.settle();
    const before = (await p.callsOf('levels')).length;
    await p.page.clock.runFor(5000);
    await p.settle();
    assert.equal((await p.callsOf('levels')).length - before, 10);
  }));

test('the dot pulses 1 -> 0.3 -> 1 over 1.2 s, stepped with each rebuild and half-way between, with no CSS animation', () =>
  env.withPage(table(), async (p) => {
    await p.untilText('Weekly sync');
    // Every task that changes the screen, as the engine would paint it: when,
    // whether the screen was rebuilt, and the dot's opacity after it.
    await p.page.evaluate(() => {
      window.__moments = [];
      const app = document.getElementById('app');
      new MutationObserver((records) => {
        const dot = app.querySelector('.rec-dot');
        if (!dot) return;
        if (!dot.dataset.seen) dot.dataset.seen = String(window.__moments.length);
        window.__moments.push({
          t: performance.now(),
          rebuilt: records.some((r) => r.type === 'childList'),
          opacity: Number(getComputedStyle(dot).opacity),
          animations: dot.getAnimations().length,
          dot: dot.dataset.seen,
        });
      }).observe(app, { childList: true, subtree: true, attributes: true, attributeFilter: ['style'] });
    });
    const run = async (ms) => {
      for (let done = 0; done < ms; done += 50) {
        await p.page.clock.runFor(50);
        await p.settle();
      }
      return p.page.evaluate(() => window.__moments.splice(0));
    };

    const moments = await run(3600);
    assert.ok(moments.length > 0);
    for (const m of moments) {
      assert.equal(m.animations, 0, 'no animation keeps the engine drawing every frame');
      // Always the pulse of the clock: a fresh dot takes it up where the last
      // one was, rather than starting it over.
      assert.equal(m.opacity, pulseOpacity(m.t), `opacity at ${m.t}`);
    }
    // The screen is rebuilt every 500 ms; the dot moves with each rebuild and
    // once half-way between, never on its own.
    const rebuilds = moments.filter((m) => m.rebuilt);
    assert.ok(rebuilds.length >= 7, `${rebuilds.length} rebuilds`);
    assert.ok(new Set(moments.map((m) => m.dot)).size >= 7, 'each rebuild makes a fresh dot');
    // (The first may be the step after a rebuild before the watch began.)
    moments.forEach((m, i) => {
      if (m.rebuilt || i === 0) return;
      assert.ok(moments[i - 1].rebuilt, `a step at ${m.t} without a rebuild before it`);
      assert.ok(Math.abs(m.t - moments[i - 1].t - 250) < 2, `a step ${m.t - moments[i - 1].t} ms after its rebuild`);
    });
    assert.ok(moments.length <= 2 * rebuilds.length + 1, `${moments.length} changes for ${rebuilds.length} rebuilds`);
    // Every period of 1.2 s shows the dot at 1 and at 0.3.
    for (let from = moments[0].t; from + 1200 <= moments.at(-1).t; from += 250) {
      const seen = moments.filter((m) => m.t >= from && m.t < from + 1200).map((m) => m.opacity);
      assert.ok(seen.includes(1) && seen.includes(0.3), `from ${from}: ${seen.join(' ')}`);
    }

    // Rebuilds held up by a slow levels reply do not stop the dot.
    await p.reply('levels', { hold: true });
    await run(500);
    const stalled = await run(2000);
    assert.ok(stalled.every((m) => !m.rebuilt), 'no rebuild while the levels reply waits');
    assert.ok(stalled.length >= 7, `${stalled.length} steps in 2 s`);
    for (const [i, m] of stalled.entries()) {
      assert.equal(m.opacity, pulseOpacity(m.t));
      if (i > 0) assert.ok(m.t - stalled[i - 1].t <= 251, `${m.t - stalled[i - 1].t} ms between steps`);
    }

    // The pulse's timer ends with the recording screen.
    await p.reply('get_state', { ok: stateReply() });
    await p.emit('recording-changed', true);
    await p.untilText('Record a call');
    assert.equal(await p.page.evaluate(() => document.querySelector('.rec-dot')), null);
  }));

test('"Stop" leads to the meeting just stopped, whatever the route, and ends the polling', () =>
  env.withPage(table({ get_state: { ok: stateReply() } }), async (p) => {
    await p.untilText('Record a call');
    await p.click('[data-act="settings"]');
    await p.untilText('Model for private mode');
    await p.reply('get_state', { ok: recordingState });
    await p.emit('recording-changed', true);
    await p.untilText('■ Stop');
    await p.reply('get_state', { ok: stateReply() });
    await p.click('[data-act="stop"]');
    await p.untilText('Working on it… this page updates by itself.');
    assert.deepEqual(await p.callsOf('stop_recording'), [{}]);
    assert.deepEqual(await p.callsOf('get_meeting'), [{ id: MEETING_ID }]);
    const levels = (await p.callsOf('levels')).length;
    await p.page.clock.runFor(3000);
    await p.settle();
    assert.equal((await p.callsOf('levels')).length, levels);
    assert.match(await p.appText(), /Transcribing/);

    // The pipeline's updates redraw this meeting, not another one.
    await p.emit('meeting-updated', 'another-id');
    await p.settle();
    assert.equal((await p.callsOf('get_meeting')).length, 1);
    await p.reply('get_meeting', { ok: { meeting: { ...stopped, status: 'sent' }, notes: null } });
    await p.emit('meeting-updated', MEETING_ID);
    await p.untilText('Corvath is writing the summary.');
    assert.equal((await p.callsOf('get_meeting')).length, 2);
  }));

test('a level reply that arrives after the stop does not draw the recording screen again', () =>
  env.withPage(table(), async (p) => {
    await p.untilText('Weekly sync');
    await p.reply('levels', { hold: true });
    await p.page.clock.runFor(500);
    await p.untilCalls('levels', 2);
    await p.reply('get_state', { ok: stateReply() });
    await p.click('[data-act="stop"]');
    await p.untilText('Working on it…');
    await p.release('levels', { ok: { mic: 0.5, system: 0.5 } });
    await p.settle();
    await p.page.clock.runFor(1000);
    await p.settle();
    assert.match(await p.appText(), /Working on it…/);
    assert.equal(await p.page.locator('#app .rec-dot').count(), 0);
  }));

test('a slow render is overtaken: the later screen stays', () =>
  env.withPage(table({ get_state: { ok: stateReply() }, list_meetings: { ok: [meetingRecord()] } }), async (p) => {
    await p.untilText('Acme renewal');
    // Open a meeting whose read is slow, then go to the settings before it answers.
    await p.reply('get_meeting', { hold: true });
    await p.click('[data-meeting]');
    await p.untilCalls('get_meeting', 1);
    await p.click('[data-act="settings"]');
    await p.untilText('Model for private mode');
    await p.release('get_meeting', { ok: { meeting: meetingRecord({ title: 'Late meeting' }), notes: null } });
    await p.settle();
    assert.match(await p.appText(), /Model for private mode/);
    assert.doesNotMatch(await p.appText(), /Late meeting/);
  }));

test('a failed stop is shown and the recording screen goes on', () =>
  env.withPage(table({ stop_recording: { err: 'Not recording.' } }), async (p) => {
    await p.untilText('Weekly sync');
    await p.click('[data-act="stop"]');
    await p.untilAlerts(1);
    assert.deepEqual(p.alerts, ['Not recording.']);
    const levels = (await p.callsOf('levels')).length;
    await p.page.clock.runFor(1000);
    await p.untilCalls('levels', levels + 2);
    assert.equal((await screen(p)).title, 'Weekly sync');
  }));

test('when the recording ends elsewhere the route\'s screen comes back', () =>
  env.withPage(table({ get_state: { ok: stateReply() } }), async (p) => {
    await p.untilText('Record a call');
    await p.click('[data-act="settings"]');
    await p.untilText('Model for private mode');
    // Started from the tray: the event brings the recording screen over the settings route.
    await p.reply('get_state', { ok: recordingState });
    await p.emit('recording-changed', true);
    await p.untilText('■ Stop');
    // Stopped from the tray: back to the settings screen.
    await p.reply('get_state', { ok: stateReply() });
    await p.emit('recording-changed', false);
    await p.untilText('Model for private mode');
    const levels = (await p.callsOf('levels')).length;
    await p.page.clock.runFor(2000);
    await p.settle();
    assert.equal((await p.callsOf('levels')).length, levels);
  }));
