import assert from 'node:assert/strict';
import { test } from 'node:test';
import { useBrowser } from './common.mjs';
import { signedInTable, meetingRecord } from './harness.mjs';

const env = useBrowser();

const failed = meetingRecord({ id: 'm-failed', title: 'Board <review> & "budget"', status: 'failed', error: 'whisper: <bad> model' });
const sent = meetingRecord({
  id: 'm-sent',
  title: 'Acme renewal',
  status: 'sent',
  remoteId: 'r-9',
  remoteUrl: 'https://meet.corvath.example/meetings/r-9',
  transcript: [
    { speaker: 'me', start: 0.4, end: 2, text: 'Shall we start?' },
    { speaker: 'others', start: 2.5, end: 5, text: 'Yes <please>.' },
  ],
});
const notes = {
  status: 'ready',
  summary: { overview: 'Renewal agreed.', decisions: ['Two years'] },
  actionItems: [{ text: 'Send contract', owner: null, due: 'Friday' }],
};

const table = (extra) =>
  signedInTable({
    list_meetings: { ok: [sent, failed] },
    get_meeting: { ok: { meeting: sent, notes } },
    retry_meeting: { ok: null },
    'plugin:opener|open_url': { ok: null },
    ...extra,
  });

async function openMeeting(p, id) {
  await p.untilText('Recent');
  await p.click(`[data-meeting="${id}"]`);
}

test('a sent meeting with notes, its transcript and "Open in Corvath"', () =>
  env.withPage(table(), async (p) => {
    await openMeeting(p, 'm-sent');
    await p.untilText('Renewal agreed.');
    assert.deepEqual(await p.callsOf('get_meeting'), [{ id: 'm-sent' }]);
    assert.equal(new URL(p.page.url()).hash, '', 'the row link does not navigate');
    const text = await p.appText();
    assert.match(text, /← BackIn CorvathAcme renewal/);
    assert.match(text, /SummaryRenewal agreed\.DecisionsTwo years/);
    assert.match(text, /Action itemsSend contractUnassigned · due Friday/);
    assert.match(text, /Transcript \(2 lines\)/);
    assert.equal(await p.page.locator('details').getAttribute('open'), null);
    await p.click('details summary');
    assert.ok(await p.page.isVisible('text=Yes <please>.'));

    await p.click('text=Open in Corvath ↗');
    await p.untilCalls('plugin:opener|open_url', 1);
    assert.deepEqual(await p.callsOf('plugin:opener|open_url'), [{ url: 'https://meet.corvath.example/meetings/r-9' }]);

    await p.click('[data-act="back"]');
    await p.untilText('Record a call');
  }));

test('a failed meeting: its error as text, "Try again" retries and redraws', () =>
  env.withPage(table({ get_meeting: { ok: { meeting: failed, notes: null } } }), async (p) => {
    await openMeeting(p, 'm-failed');
    await p.untilText('Try again');
    assert.equal(await p.page.textContent('#app h2'), 'Board <review> & "budget"');
    assert.equal(await p.page.textContent('#app p.error'), 'whisper: <bad> model');
    assert.equal(await p.page.locator('#app b, #app review').count(), 0);
    assert.doesNotMatch(await p.appText(), /Corvath is writing/);

    await p.reply('get_meeting', { ok: { meeting: { ...failed, status: 'transcribing', error: null }, notes: null } });
    await p.click('[data-act="retry"]');
    await p.untilText('Working on it… this page updates by itself.');
    assert.deepEqual(await p.callsOf('retry_meeting'), [{ id: 'm-failed' }]);
    assert.equal((await p.callsOf('get_meeting')).length, 2);
  }));

test('a failed retry is shown and nothing is redrawn', () =>
  env.withPage(
    table({ get_meeting: { ok: { meeting: failed, notes: null } }, retry_meeting: { err: 'Meeting not found.' } }),
    async (p) => {
      await openMeeting(p, 'm-failed');
      await p.untilText('Try again');
      await p.click('[data-act="retry"]');
      await p.untilAlerts(1);
      assert.deepEqual(p.alerts, ['Meeting not found.']);
      await p.settle();
      assert.equal((await p.callsOf('get_meeting')).length, 1);
    },
  ));

test('a meeting that cannot be read leaves the previous screen', () =>
  env.withPage(table({ get_meeting: { err: 'Meeting not found.' } }), async (p) => {
    await openMeeting(p, 'm-sent');
    await p.untilCalls('get_meeting', 1);
    await p.settle();
    assert.match(await p.appText(), /Record a call/);
    assert.deepEqual(p.alerts, []);
  }));

test('meeting-updated redraws the home screen and fetches the list again', () =>
  env.withPage(table(), async (p) => {
    await p.untilCalls('plugin:updater|check', 1);
    await p.untilText('Recent');
    const before = (await p.callsOf('list_meetings')).length;
    await p.reply('list_meetings', { ok: [{ ...failed, title: 'Renamed', status: 'sending' }] });
    await p.emit('meeting-updated', 'm-failed');
    await p.untilText('Renamed');
    assert.equal((await p.callsOf('list_meetings')).length, before + 1);
    assert.match(await p.appText(), /Sending to Corvath/);
  }));
