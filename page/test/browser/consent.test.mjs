import assert from 'node:assert/strict';
import { test } from 'node:test';
import { useBrowser } from './common.mjs';
import { signedInTable, stateReply, SIGNED_OUT, calendarEvent, NOTICE, T0 } from './harness.mjs';

const env = useBrowser();

const zoomEvent = calendarEvent({
  id: 'evt-zoom',
  title: 'Acme renewal',
  platform: 'zoom',
  joinUrl: 'https://zoom.us/j/42',
  attendees: [{ email: 'bo@example.com', name: 'Bo' }, { email: 'cy@example.com', name: null }],
});
const recordingState = stateReply({
  recording: { id: 'r-1', title: 'Running', startedAt: new Date(T0).toISOString(), mode: 'private' },
});

const table = (extra) =>
  signedInTable({
    upcoming_events: { ok: [zoomEvent, calendarEvent({ id: 'evt-room', platform: 'corvath-meet', joinUrl: 'https://meet.example/m/r' })] },
    start_recording: { ok: '3c0a3a62-9d7e-4a37-8d4f-6b7c8f1f2a10' },
    levels: { ok: { mic: 0.1, system: 0.1 } },
    ...extra,
  });

const dialogTitle = (p) => p.page.inputValue('#modal input[name=title]');

async function submitConsent(p, { title, tick = true } = {}) {
  if (title !== undefined) await p.page.fill('#modal input[name=title]', title);
  if (tick) await p.page.check('#modal input[name=told]');
  await p.click('#modal button[type=submit]');
}

test('"Record a call" opens the dialog without an event and starts a plain recording', () =>
  env.withPage(table(), async (p) => {
    await p.untilText('Record a call');
    await p.click('[data-act="record"]');
    assert.equal(await dialogTitle(p), '');
    const modal = await p.page.textContent('#modal');
    assert.ok(modal.includes('Before you record'));
    assert.ok(modal.includes(NOTICE));
    assert.ok(modal.includes('Private — transcribed on this computer. Audio never leaves it.'));

    // The box is required: the web view will not submit without it.
    await submitConsent(p, { title: 'Quick call', tick: false });
    await p.settle();
    assert.deepEqual(await p.callsOf('start_recording'), []);

    await p.reply('get_state', { ok: recordingState });
    await submitConsent(p);
    await p.untilCalls('start_recording', 1);
    assert.deepEqual(await p.callsOf('start_recording'), [
      { args: { title: 'Quick call', calendarEventId: null, attendees: [], consentConfirmed: true } },
    ]);
    await p.untilText('Running');
    assert.equal(await p.modalHtml(), '');
  }));

test('"Record" on a calendar event sends its id, platform and attendees unchanged', () =>
  env.withPage(table(), async (p) => {
    await p.untilText('Acme renewal');
    await p.click('[data-act="record-event"]');
    assert.equal(await dialogTitle(p), 'Acme renewal');
    await p.reply('get_state', { ok: recordingState });
    await submitConsent(p, { title: '  Acme renewal (edited)  ' });
    await p.untilCalls('start_recording', 1);
    assert.deepEqual(await p.callsOf('start_recording'), [
      {
        args: {
          title: '  Acme renewal (edited)  ',
          calendarEventId: 'evt-zoom',
          platform: 'zoom',
          attendees: zoomEvent.attendees,
          consentConfirmed: true,
        },
      },
    ]);
  }));

test('"Record" for an event that left the list opens the dialog as a plain recording', () =>
  env.withPage(table(), async (p) => {
    await p.untilText('Acme renewal');
    // The calendar refresh drops the event while its row is still on screen.
    await p.page.evaluate(() => {
      document.querySelector('[data-act="record-event"]').dataset.id = 'evt-gone';
    });
    await p.click('[data-act="record-event"]');
    assert.equal(await dialogTitle(p), '');
    await submitConsent(p, { title: 'x' });
    await p.untilCalls('start_recording', 1);
    const [{ args }] = await p.callsOf('start_recording');
    assert.equal(args.calendarEventId, null);
    assert.ok(!('platform' in args));
    assert.deepEqual(args.attendees, []);
  }));

test('"meeting-due" opens the dialog for its event and replaces an open one', () =>
  env.withPage(table(), async (p) => {
    await p.untilText('Record a call');
    await p.click('[data-act="record"]');
    await p.page.fill('#modal input[name=title]', 'typed and lost');
    const due = calendarEvent({ id: 'evt-due', title: 'Due now', platform: 'teams', joinUrl: 'https://teams.microsoft.com/x' });
    await p.emit('meeting-due', due);
    assert.equal(await dialogTitle(p), 'Due now');
    assert.equal(await p.page.locator('#modal form').count(), 1);
    await submitConsent(p);
    await p.untilCalls('start_recording', 1);
    assert.deepEqual((await p.callsOf('start_recording'))[0].args, {
      title: 'Due now',
      calendarEventId: 'evt-due',
      platform: 'teams',
      attendees: due.attendees,
      consentConfirmed: true,
    });
  }));

test('"tray-record" opens an empty dialog; "Not now" closes it; redraws leave it alone', () =>
  env.withPage(table(), async (p) => {
    await p.untilText('Record a call');
    await p.emit('tray-record', null);
    assert.equal(await dialogTitle(p), '');
    await p.page.fill('#modal input[name=title]', 'kept');
    await p.emit('meeting-updated', 'any');
    await p.untilCalls('list_meetings', 3);
    await p.settle();
    assert.equal(await dialogTitle(p), 'kept');
    await p.click('#modal [data-act="cancel"]');
    assert.equal(await p.modalHtml(), '');
    assert.deepEqual(await p.callsOf('start_recording'), []);
  }));

test('a failed start keeps the dialog and what was typed, and shows the reason', () =>
  env.withPage(table({ start_recording: { err: 'no microphone found' } }), async (p) => {
    await p.untilText('Record a call');
    await p.click('[data-act="record"]');
    await submitConsent(p, { title: 'Board' });
    await p.untilAlerts(1);
    assert.deepEqual(p.alerts, ['no microphone found']);
    assert.equal(await dialogTitle(p), 'Board');
    assert.equal(await p.page.isChecked('#modal input[name=told]'), true);
  }));

test('while recording, "tray-record" and "meeting-due" do nothing', () =>
  env.withPage(table({ get_state: { ok: recordingState } }), async (p) => {
    await p.untilText('Running');
    await p.emit('tray-record', null);
    await p.emit('meeting-due', zoomEvent);
    assert.equal(await p.modalHtml(), '');
  }));

test('"tray-record" on the sign-in screen opens the dialog; starting then fails with the sign-in message', () =>
  env.withPage(
    { get_state: { ok: SIGNED_OUT }, 'plugin:updater|check': { ok: null }, start_recording: { err: 'Sign in first.' } },
    async (p) => {
      await p.untilText('Sign in with Zuno-ID');
      await p.emit('tray-record', null);
      assert.equal(await dialogTitle(p), '');
      await submitConsent(p, { title: 'x' });
      await p.untilAlerts(1);
      assert.deepEqual(p.alerts, ['Sign in first.']);
      assert.notEqual(await p.modalHtml(), '');
    },
  ));
