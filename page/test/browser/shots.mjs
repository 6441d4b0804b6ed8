// Takes a screenshot of every screen, light and dark, into the folder given as
// the first argument, for a person to look at: node test/browser/shots.mjs DIR
import fs from 'node:fs';
import path from 'node:path';
import {
  startServer, launchBrowser, openPage, signedInTable, stateReply, SIGNED_OUT, meetingRecord, calendarEvent, T0,
} from './harness.mjs';

const out = path.resolve(process.argv[2] || 'shots');
fs.mkdirSync(out, { recursive: true });

const meetings = [
  meetingRecord({ title: 'Acme renewal', status: 'sent' }),
  meetingRecord({ id: 'b1', title: 'Design review', platform: 'meet', status: 'transcribing', startedAt: '2026-10-07T13:00:00Z' }),
  meetingRecord({ id: 'b2', title: 'Phone with Bo', platform: 'phone', status: 'failed', startedAt: '2026-10-06T08:15:00.5+00:00' }),
  meetingRecord({ id: 'b3', title: 'Standup', platform: 'teams', status: 'sending', startedAt: '2026-10-05T08:15:00Z' }),
];
const events = [
  calendarEvent(),
  calendarEvent({ id: 'e2', title: 'Corvath planning', platform: 'corvath-meet', joinUrl: 'https://meet.corvath.example/m/plan', start: '2026-10-08T16:00:00Z' }),
  calendarEvent({ id: 'e3', title: 'Lunch', platform: 'other', joinUrl: null, start: '2026-10-08T17:00:00Z' }),
];
const fullMeeting = meetingRecord({
  remoteId: 'r1',
  remoteUrl: 'https://meet.corvath.example/meetings/r1',
  transcript: [
    { speaker: 'me', start: 0.5, end: 3, text: 'Thanks for joining, shall we start with the renewal terms?' },
    { speaker: 'others', start: 3.2, end: 9, text: 'Yes. We would like a two-year term with the same price.' },
  ],
});
const notes = {
  status: 'ready',
  summary: { overview: 'Acme wants to renew for two years at the current price; legal review is next.', decisions: ['Offer a two-year term', 'Keep the current price'] },
  actionItems: [{ text: 'Send the draft contract', owner: 'Ada', due: 'Friday' }, { text: 'Book legal review', owner: null }],
};
const logEntries = [
  { at: '2026-10-08T13:59:01Z', method: 'GET', host: 'calendar.corvath.example', path: '/api/intelligence/calendar/upcoming', requestBytes: 0, contentType: '', carriesAudio: false, status: null, blocked: false },
  { at: '2026-10-08T13:59:02Z', method: 'GET', host: 'calendar.corvath.example', path: '/api/intelligence/calendar/upcoming', requestBytes: 0, contentType: '', carriesAudio: false, status: 200, blocked: false },
  { at: '2026-10-08T13:59:05Z', method: 'POST', host: 'meet.corvath.example', path: '/api/transcribe', requestBytes: 1843200, contentType: 'audio/wav', carriesAudio: true, status: null, blocked: true },
  { at: '2026-10-08T13:59:06Z', method: 'POST', host: 'meet.corvath.example', path: '/api/transcribe', requestBytes: 921600, contentType: 'audio/wav', carriesAudio: true, status: 200, blocked: false },
];

const screens = {
  signin: { get_state: { ok: SIGNED_OUT } },
  signin_waiting: { get_state: { ok: SIGNED_OUT }, sign_in: { hold: true }, click: '[data-act="sign-in"]' },
  signin_code: {
    get_state: { ok: SIGNED_OUT },
    sign_in_device_start: { ok: { device_code: 'd', user_code: 'WDJB-MJHT', verification_uri: 'https://id.zuno.example/device', verification_uri_complete: null, interval: 5, expires_in: 600 } },
    sign_in_device_finish: { hold: true },
    click: '[data-act="device"]',
  },
  signin_error: { get_state: { ok: SIGNED_OUT }, sign_in: { err: 'sign-in timed out' }, click: '[data-act="sign-in"]' },
  home: signedInTable({ list_meetings: { ok: meetings }, upcoming_events: { ok: events }, 'plugin:updater|check': { ok: { version: '0.2.0', rid: 1 } } }),
  home_empty: signedInTable({ upcoming_events: { err: '401: "unauthorized"' } }),
  consent: signedInTable({ list_meetings: { ok: meetings }, upcoming_events: { ok: events }, click: '[data-act="record-event"]' }),
  recording: signedInTable({
    get_state: { ok: stateReply({ recording: { id: 'x', title: 'Weekly sync', startedAt: new Date(T0 - 754000).toISOString().replace('Z', '+00:00'), mode: 'private' } }) },
    levels: { ok: { mic: 0.2, system: 0.04 } },
  }),
  meeting: signedInTable({ list_meetings: { ok: meetings }, get_meeting: { ok: { meeting: fullMeeting, notes } }, click: '[data-meeting]', open: 'details' }),
  meeting_failed: signedInTable({
    list_meetings: { ok: [meetingRecord({ status: 'failed', error: 'whisper: model file is damaged' })] },
    get_meeting: { ok: { meeting: meetingRecord({ status: 'failed', error: 'whisper: model file is damaged' }), notes: null } },
    click: '[data-meeting]',
  }),
  settings: signedInTable({ click: '[data-act="settings"]' }),
  netlog: signedInTable({ network_log: { ok: logEntries }, click: '[data-act="netlog"]' }),
};

const server = await startServer();
const browser = await launchBrowser();
try {
  for (const scheme of ['light', 'dark']) {
    for (const [name, setup] of Object.entries(screens)) {
      const { click, open, ...table } = setup;
      const p = await openPage(browser, server, table, { colorScheme: scheme });
      await p.until(() => document.getElementById('app').innerHTML !== '', null);
      await p.settle();
      if (click) {
        await p.page.click(click);
        await p.settle();
        await p.page.waitForTimeout(100);
      }
      if (open) await p.page.click(open);
      await p.page.screenshot({ path: path.join(out, `${name}-${scheme}.png`) });
      const errors = [...(await p.errors()), ...p.consoleErrors];
      if (errors.length) console.log(name, errors);
      await p.close();
    }
  }
} finally {
  await browser.close();
  await server.close();
}
console.log(`screenshots in ${out}`);
