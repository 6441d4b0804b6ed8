import assert from 'node:assert/strict';
import { test } from 'node:test';
import { useBrowser } from './common.mjs';
import { signedInTable, stateReply, SIGNED_OUT, meetingRecord, calendarEvent } from './harness.mjs';

const env = useBrowser();

const LISTENS = ['meeting-due', 'tray-record', 'recording-changed', 'meeting-updated'];
const FIVE_MINUTES = 5 * 60 * 1000;

test('signed out: subscribes to the four events, reads the state and shows the sign-in screen', () =>
  env.withPage({ get_state: { ok: SIGNED_OUT }, 'plugin:updater|check': { ok: null } }, async (p) => {
    await p.untilText('Sign in with Zuno-ID');
    await p.untilCalls('plugin:updater|check', 1);
    const calls = await p.calls();
    assert.deepEqual(
      calls.slice(0, 4).map((c) => [c.cmd, c.args.event]),
      LISTENS.map((event) => ['plugin:event|listen', event]),
    );
    assert.deepEqual(calls.slice(4).map((c) => c.cmd), ['get_state', 'plugin:updater|check']);
    assert.deepEqual(calls[4].args, {});
    // The calendar timer runs but reads nothing while signed out.
    await p.page.clock.runFor(FIVE_MINUTES);
    await p.settle();
    assert.deepEqual(await p.callsOf('upcoming_events'), []);
    assert.equal(await p.modalHtml(), '');
  }));

test('signed in: reads the state, the meetings and the calendar, draws home, then checks for an update once', () => {
  const events = [calendarEvent(), calendarEvent({ id: 'evt-2', title: 'Planning', start: '2026-10-08T16:30:00.123456Z' })];
  return env.withPage(
    signedInTable({ list_meetings: { ok: [meetingRecord()] }, upcoming_events: { ok: events } }),
    async (p) => {
      await p.untilCalls('plugin:updater|check', 1);
      await p.untilText('Planning');
      assert.deepEqual((await p.names()).slice(4), [
        'get_state',
        'list_meetings',
        'upcoming_events',
        'list_meetings',
        'plugin:updater|check',
      ]);
      const text = await p.appText();
      assert.match(text, /Ada Lovelace · analytical/);
      assert.match(text, /Weekly sync3:00\sPM · Zoom/);
      assert.match(text, /Planning4:30\sPM · Zoom/);
      assert.match(text, /Acme renewalOct 8 · 9:30\sAM · ZoomIn Corvath/);
    },
  );
});

test('the calendar is read again every five minutes and drawn on the home screen', () =>
  env.withPage(signedInTable(), async (p) => {
    await p.untilCalls('plugin:updater|check', 1);
    await p.untilText('No more calls today.');
    await p.reply('upcoming_events', { ok: [calendarEvent({ title: 'Late addition' })] });
    await p.page.clock.runFor(FIVE_MINUTES - 1000);
    await p.settle();
    assert.equal((await p.callsOf('upcoming_events')).length, 1);
    await p.page.clock.runFor(1000);
    await p.untilText('Late addition');
    assert.equal((await p.callsOf('upcoming_events')).length, 2);
    assert.equal((await p.callsOf('list_meetings')).length, 3);

    // A failed read empties the list and shows the reason.
    await p.reply('upcoming_events', { err: 'session expired; sign in again' });
    await p.page.clock.runFor(FIVE_MINUTES);
    await p.untilText('Calendar unavailable: session expired; sign in again');
    assert.doesNotMatch(await p.appText(), /Late addition|No more calls today/);

    // Away from home a tick reads the calendar without drawing; home shows the new list.
    await p.click('[data-act="settings"]');
    await p.untilText('Model for private mode');
    await p.reply('upcoming_events', { ok: [calendarEvent({ title: 'Seen later' })] });
    const meetingsBefore = (await p.callsOf('list_meetings')).length;
    await p.page.clock.runFor(FIVE_MINUTES);
    await p.untilCalls('upcoming_events', 4);
    await p.settle();
    assert.equal((await p.callsOf('list_meetings')).length, meetingsBefore);
    assert.match(await p.appText(), /Model for private mode/);
    await p.click('[data-act="back"]');
    await p.untilText('Seen later');
  }));

test('a failing first state read leaves the page empty with no calendar timer and no update check', () =>
  env.withPage({ get_state: { err: 'state unavailable' }, upcoming_events: { ok: [] } }, async (p) => {
    await p.untilCalls('get_state', 1);
    await p.settle();
    await p.page.clock.runFor(FIVE_MINUTES * 2);
    await p.settle();
    assert.equal(await p.appHtml(), '');
    assert.deepEqual((await p.names()).slice(4), ['get_state']);
    assert.deepEqual(p.alerts, []);
    // An event before any state was read changes nothing, except recording-changed.
    await p.emit('tray-record', null);
    await p.emit('meeting-due', calendarEvent());
    await p.emit('meeting-updated', 'x');
    assert.equal(await p.modalHtml(), '');
    await p.reply('get_state', { ok: stateReply() });
    await p.reply('list_meetings', { ok: [] });
    await p.emit('recording-changed', true);
    await p.untilText('Record a call');
  }));

test('any path serves the page, under its content-security policy, without a violation', () =>
  env.withPage(
    signedInTable(),
    async (p) => {
      await p.untilText('Record a call');
      const html = await p.page.evaluate(() => document.documentElement.outerHTML);
      assert.doesNotMatch(html, /<script>|<style>/);
      const assets = env.server.requests.filter((r) => r.startsWith('/assets/'));
      assert.deepEqual(assets.slice(-2).sort(), [env.server.manifest.script, env.server.manifest.style].sort());
    },
    { path: '/settings' },
  ));
