import assert from 'node:assert/strict';
import { test } from 'node:test';
import {
  renderSignIn,
  renderHome,
  renderConsent,
  renderRecording,
  renderMeeting,
  renderSettings,
  renderNetworkLog,
} from '../../src/screens.js';
import { parse, textOf, all, one } from './markup.mjs';

const plain = (text) => text.replace(/[\u202f\u00a0]/g, ' ');
const text = (node) => plain(textOf(node));

const SETTINGS = { mode: 'private', localModel: 'base.en', language: 'en', autoStart: true, leadMinutes: 1, keepAudio: false };
const NOTICE = 'Everyone on this call must know it is being recorded and transcribed.';
const state = (over = {}) => ({
  signedIn: true,
  identity: { zunoId: 'z', email: 'ada@example.com', name: 'Ada', orgSlug: 'acme' },
  settings: { ...SETTINGS },
  recording: null,
  notice: NOTICE,
  version: '0.1.1',
  networkLogPath: '/data/network-log.jsonl',
  dataDir: '/data',
  ...over,
});
const meeting = (over = {}) => ({
  id: 'm-1',
  title: 'Acme renewal',
  platform: 'zoom',
  startedAt: '2026-10-08T09:30:00Z',
  mode: 'private',
  status: 'sent',
  transcript: [],
  remoteUrl: null,
  error: null,
  ...over,
});
const event = (over = {}) => ({
  id: 'e-1',
  title: 'Sync',
  start: '2026-10-08T15:00:00Z',
  end: null,
  joinUrl: 'https://zoom.us/j/1',
  platform: 'zoom',
  attendees: [],
  ...over,
});

test('sign-in screen: idle, waiting for the browser, error', () => {
  const idle = parse(renderSignIn(null, false, ''));
  const section = one(idle, 'section.center');
  assert.equal(text(one(section, 'div.logo')), 'Tolvan Meet');
  assert.equal(text(one(one(section, 'div.logo'), 'span')), 'Meet');
  assert.equal(text(one(section, 'p.muted')), 'Record any call — Zoom, Teams, Meet or a phone on speaker — without a bot joining.');
  const signIn = one(section, 'button.primary[data-act=sign-in]');
  assert.equal(text(signIn), 'Sign in with Zuno-ID');
  assert.equal(signIn.attrs.disabled, undefined);
  assert.equal(text(one(section, 'button.link[data-act=device]')), 'Use a code instead');
  assert.equal(all(section, 'p.error').length, 0);

  const waiting = parse(renderSignIn(null, true, 'sign-in timed out'));
  const button = one(waiting, 'button.primary[data-act=sign-in]');
  assert.equal(button.attrs.disabled, true);
  assert.equal(text(button), 'Waiting for your browser…');
  one(waiting, 'button.link[data-act=device]');
  assert.equal(text(one(waiting, 'p.error')), 'sign-in timed out');
});

test('sign-in screen: the device code card opens the complete link when there is one', () => {
  const cases = [
    [{ verification_uri_complete: null }, 'https://id.example/device'],
    [{}, 'https://id.example/device'],
    [{ verification_uri_complete: 'https://id.example/device?code=AB-CD' }, 'https://id.example/device?code=AB-CD'],
  ];
  for (const [extra, opens] of cases) {
    const device = { device_code: 'dc', user_code: 'AB-CD', verification_uri: 'https://id.example/device', ...extra };
    const root = parse(renderSignIn(device, true, ''));
    const card = one(root, 'div.card');
    const link = one(card, 'a[data-open]');
    assert.equal(link.attrs.href, '#');
    assert.equal(link.attrs['data-open'], opens);
    assert.equal(text(link), 'https://id.example/device');
    assert.equal(text(card.children[0]), 'Open https://id.example/device and enter');
    assert.equal(text(one(card, 'div.code')), 'AB-CD');
    assert.equal(text(one(card, 'p.muted.small')), 'Waiting for you to approve…');
    assert.equal(all(root, 'button').length, 0, 'no button while a code is shown');
  }
});

test('home screen: who is signed in', () => {
  const cases = [
    [{ name: 'Ada', email: 'ada@example.com', orgSlug: 'acme' }, 'Ada · acme'],
    [{ name: null, email: 'ada@example.com', orgSlug: 'acme' }, 'ada@example.com · acme'],
    [{ name: null, email: null, orgSlug: 'acme' }, ' · acme'],
    [{ name: 'Ada', email: null, orgSlug: null }, 'Ada · '],
    [null, ' · '],
  ];
  for (const [identity, want] of cases) {
    const root = parse(renderHome(state({ identity }), [], [], '', null));
    const header = one(root, 'header');
    assert.equal(text(one(header, 'div.logo.small')), 'Tolvan Meet');
    const who = one(header, 'div.who');
    assert.equal(text(who), want);
    assert.equal(text(one(who, 'span.muted')), want.slice(want.indexOf(' · ')));
  }
});

test('home screen: update banner, record button and mode line', () => {
  const none = parse(renderHome(state(), [], [], '', null));
  assert.equal(all(none, 'div.banner').length, 0);
  assert.equal(text(one(none, 'button.primary.big[data-act=record]')), '● Record a call');
  const mode = one(none, 'p.muted.small.mode');
  assert.equal(text(mode), 'Private — transcribed on this computer. Audio never leaves it.');
  assert.equal(text(one(mode, 'b')), 'Private');
  const standard = parse(renderHome(state({ settings: { ...SETTINGS, mode: 'standard' } }), [], [], '', null));
  assert.match(text(one(standard, 'p.mode')), /^Standard — audio is sent/);

  const banner = one(parse(renderHome(state(), [], [], '', '0.2.0')), 'div.banner');
  assert.equal(text(banner), 'Version 0.2.0 is ready. Restart to update');
  const install = one(banner, 'button.link[data-act=install-update]');
  assert.equal(install.attrs.disabled, undefined);
  const busy = one(parse(renderHome(state(), [], [], '', '0.2.0', true)), 'button[data-act=install-update]');
  assert.equal(busy.attrs.disabled, true);
});

test('home screen: today', () => {
  const today = (events, error) => {
    const root = parse(renderHome(state(), events, [], error, null));
    return all(root, 'section').find((s) => s.children[0].tag === 'h3' && text(s.children[0]) === 'Today');
  };
  // Calendar error and no events: the error line only.
  let section = today([], 'Calendar unavailable: not signed in');
  assert.deepEqual(all(section, 'p').map(text), ['Calendar unavailable: not signed in']);
  one(section, 'p.muted.small');
  // Neither: the empty line.
  section = today([], '');
  assert.deepEqual(all(section, 'p.muted.small').map(text), ['No more calls today.']);
  // The join form is always last.
  const form = section.children.at(-1);
  assert.equal(form.tag, 'form');
  assert.equal(form.attrs['data-form'], 'join');
  assert.equal(form.attrs.class, 'inline');
  const input = one(form, 'input');
  assert.deepEqual(input.attrs, { type: 'text', name: 'link', placeholder: 'Corvath Meet link or room id' });
  assert.equal(text(one(form, 'button')), 'Join');
  assert.equal(one(form, 'button').attrs.type, undefined);

  // Buttons by platform and link.
  const events = [
    event({ id: 'a', title: 'Zoom call', platform: 'zoom', joinUrl: 'https://zoom.us/j/1' }),
    event({ id: 'b', title: 'Room', platform: 'corvath-meet', joinUrl: 'https://meet.example/m/room' }),
    event({ id: 'c', title: 'Room without link', platform: 'corvath-meet', joinUrl: null }),
    event({ id: 'd', title: 'Lunch', platform: 'other', joinUrl: null }),
    event({ id: 'e', title: 'Empty link', platform: 'teams', joinUrl: '' }),
  ];
  section = today(events, 'Calendar unavailable: x');
  const rows = all(section, 'div.row');
  assert.equal(rows.length, 5);
  assert.equal(text(one(section, 'p.muted.small')), 'Calendar unavailable: x');
  const buttons = rows.map((row) => all(row, 'button').map((b) => b.attrs));
  assert.deepEqual(buttons, [
    [{ 'data-act': 'record-event', 'data-id': 'a' }],
    [{ 'data-act': 'join', 'data-link': 'https://meet.example/m/room' }],
    [{ 'data-act': 'join', 'data-link': '' }],
    [],
    [],
  ]);
  assert.equal(text(rows[0].children[0].children[0]), 'Zoom call');
  assert.equal(text(one(rows[0], 'div.muted.small')), '3:00 PM · Zoom');
  assert.equal(text(one(rows[1], 'div.muted.small')), '3:00 PM · Corvath Meet');
  assert.equal(text(one(rows[3], 'div.muted.small')), '3:00 PM · Call');
});

test('home screen: recent shows the first 20 meetings', () => {
  const meetings = Array.from({ length: 25 }, (_, i) => meeting({ id: `m-${i}`, title: `Meeting ${i}` }));
  const root = parse(renderHome(state(), [], meetings, '', null));
  const rows = all(root, 'a.row[data-meeting]');
  assert.equal(rows.length, 20);
  assert.deepEqual(rows.map((r) => r.attrs['data-meeting']), meetings.slice(0, 20).map((m) => m.id));
  assert.equal(rows[0].attrs.href, '#');
  assert.equal(text(rows[0].children[0].children[0]), 'Meeting 0');
  assert.equal(text(one(rows[0], 'div.muted.small')), 'Oct 8 · 9:30 AM · Zoom');
  const pill = one(rows[0], 'span.pill');
  assert.equal(pill.attrs.class, 'pill sent');
  assert.equal(text(pill), 'In Corvath');

  const empty = parse(renderHome(state(), [], [], '', null));
  assert.equal(all(empty, 'a.row').length, 0);
  assert.ok(all(empty, 'p.muted.small').some((p) => text(p) === 'Nothing recorded yet.'));
  const footer = one(empty, 'footer');
  assert.deepEqual(all(footer, 'button.link').map((b) => [b.attrs['data-act'], text(b)]), [
    ['settings', 'Settings'],
    ['netlog', 'Network log'],
  ]);
});

test('status pills: the status names the class only when it is one of the five', () => {
  const cases = [
    ['sent', 'pill sent', 'In Corvath'],
    ['failed', 'pill failed', 'Needs attention'],
    ['transcribing', 'pill transcribing', 'Transcribing'],
    ['sending', 'pill sending', 'Sending to Corvath'],
    ['recording', 'pill recording', 'Recording'],
    ['archived', 'pill', 'archived'],
    ['sent overlay', 'pill', 'sent overlay'],
    ['"><b>x</b>', 'pill', '"><b>x</b>'],
    [null, 'pill', ''],
  ];
  for (const [status, cls, label] of cases) {
    const root = parse(renderHome(state(), [], [meeting({ status })], '', null));
    const pill = one(root, 'span.pill');
    assert.equal(pill.attrs.class, cls, String(status));
    assert.equal(text(pill), label);
    const detail = one(parse(renderMeeting(meeting({ status }), null)), 'span.pill');
    assert.equal(detail.attrs.class, cls);
  }
});

test('consent dialog', () => {
  const root = parse(renderConsent(state(), 'Weekly sync'));
  const overlay = one(root, 'div.overlay');
  const form = one(overlay, 'form.dialog');
  assert.equal(form.attrs['data-form'], 'consent');
  const kids = form.children;
  assert.equal(text(kids[0]), 'Before you record');
  assert.equal(kids[0].tag, 'h2');
  assert.equal(text(kids[1]), NOTICE);
  assert.equal(kids[2].attrs.class, 'field');
  assert.equal(text(kids[2]), 'Call name');
  assert.deepEqual(one(kids[2], 'input').attrs, { type: 'text', name: 'title', value: 'Weekly sync', placeholder: 'e.g. Acme renewal' });
  assert.equal(kids[3].attrs.class, 'check');
  assert.deepEqual(one(kids[3], 'input').attrs, { type: 'checkbox', name: 'told', required: true });
  assert.equal(text(kids[3]), " I've told everyone on this call it is being recorded.");
  assert.equal(kids[4].attrs.class, 'muted small');
  assert.equal(text(kids[4]), 'Private — transcribed on this computer. Audio never leaves it.');
  const actions = kids[5];
  assert.equal(actions.attrs.class, 'actions');
  assert.deepEqual(actions.children.map((b) => [b.attrs, text(b)]), [
    [{ class: 'link', type: 'button', 'data-act': 'cancel' }, 'Not now'],
    [{ class: 'primary', type: 'submit' }, 'Start recording'],
  ]);
  assert.equal(one(parse(renderConsent(state(), '')), 'input[name=title]').attrs.value, '');
});

test('recording screen', () => {
  const root = parse(renderRecording('Weekly sync', 3725.9, 42, 7));
  const section = one(root, 'section.center');
  const [dot, title, timer, meters, hint, stop] = section.children;
  assert.equal(dot.attrs.class, 'rec-dot');
  assert.equal(text(title), 'Weekly sync');
  assert.equal(timer.attrs.class, 'timer');
  assert.equal(text(timer), '1:02:05');
  assert.equal(meters.attrs.class, 'meters');
  assert.deepEqual(meters.children.map((l) => [l.tag, l.children[0], one(l, 'div.meter').children[0].attrs.style]), [
    ['label', 'You', 'width:42%'],
    ['label', 'Others', 'width:7%'],
  ]);
  assert.equal(hint.attrs.class, 'muted small');
  assert.match(text(hint), /^If "Others" stays empty while people talk, check in Sound settings/);
  assert.doesNotMatch(text(hint), /System Settings|Screen/);
  assert.deepEqual(stop.attrs, { class: 'primary stop', 'data-act': 'stop' });
  assert.equal(text(stop), '■ Stop');
  // Widths are numbers whatever comes in.
  assert.deepEqual(all(parse(renderRecording('x', 0, '50%"><b>', NaN)), 'i').map((i) => i.attrs.style), ['width:0%', 'width:0%']);
});

test('meeting screen variants', () => {
  const notes = {
    status: 'done',
    summary: { overview: 'We agreed.', decisions: ['Two-year term', 'Same price'], actionItems: [] },
    actionItems: [
      { text: 'Send contract', owner: 'Ada', due: 'Friday' },
      { text: 'Book review', owner: null, due: '2026-10-10' },
      { text: 'Call back' },
      { text: 'Empty due', owner: 'Bo', due: '' },
    ],
  };
  const full = parse(
    renderMeeting(
      meeting({
        remoteUrl: 'https://corvath.example/m/1',
        transcript: [
          { speaker: 'me', start: 1.5, end: 2, text: 'Hello' },
          { speaker: 'others', start: 65, end: 70, text: 'Hi there' },
        ],
      }),
      notes,
    ),
  );
  const header = one(full, 'header');
  assert.equal(text(one(header, 'button.link[data-act=back]')), '← Back');
  assert.equal(one(header, 'span.pill').attrs.class, 'pill sent');
  assert.equal(text(one(full, 'h2')), 'Acme renewal');
  assert.equal(text(one(full, 'p.muted.small')), 'Oct 8 · 9:30 AM · Zoom · Private (on this computer)');
  const [summary, actions] = all(full, 'section');
  assert.equal(text(one(summary, 'h3')), 'Summary');
  assert.equal(text(one(summary, 'p')), 'We agreed.');
  assert.equal(text(one(summary, 'h4')), 'Decisions');
  assert.deepEqual(all(summary, 'li').map(text), ['Two-year term', 'Same price']);
  assert.equal(text(one(actions, 'h3')), 'Action items');
  assert.deepEqual(
    all(one(actions, 'ul.actions-list'), 'li').map((li) => [text(li.children[0]), text(li.children[1])]),
    [
      ['Send contract', 'Ada · due Friday'],
      ['Book review', 'Unassigned · due 2026-10-10'],
      ['Call back', 'Unassigned'],
      ['Empty due', 'Bo'],
    ],
  );
  const open = one(full, 'a[data-open]');
  assert.deepEqual(open.attrs, { href: '#', 'data-open': 'https://corvath.example/m/1' });
  assert.equal(text(open), 'Open in Corvath ↗');
  const details = one(full, 'details');
  assert.equal(details.attrs.open, undefined);
  assert.equal(text(one(details, 'summary')), 'Transcript (2 lines)');
  const lines = all(details, 'p.line');
  assert.deepEqual(lines.map((l) => [l.children[0].attrs.class, text(l)]), [
    ['spk me', 'You 0:01 Hello'],
    ['spk others', 'Others 1:05 Hi there'],
  ]);
  assert.equal(all(full, 'p.error').length, 0);
  assert.equal(all(full, 'button[data-act=retry]').length, 0);

  const screen = (m, n) => {
    const root = parse(renderMeeting(meeting(m), n));
    return { root, texts: all(root, 'p').map(text) };
  };
  const WRITING = 'Corvath is writing the summary. Check back in a minute.';
  const WORKING = 'Working on it… this page updates by itself.';
  // Sent without an overview: the writing line; failed without: nothing there.
  assert.ok(screen({ status: 'sent' }, null).texts.includes(WRITING));
  assert.ok(screen({ status: 'sent' }, { status: null, summary: null, actionItems: [] }).texts.includes(WRITING));
  assert.ok(screen({ status: 'sent' }, { summary: { overview: '' }, actionItems: [] }).texts.includes(WRITING));
  assert.ok(!screen({ status: 'failed', error: 'x' }, null).texts.includes(WRITING));
  // Overview without decisions: no Decisions heading.
  const noDecisions = screen({}, { summary: { overview: 'Short.', decisions: [] }, actionItems: [] }).root;
  assert.equal(all(noDecisions, 'h4').length, 0);
  assert.equal(all(noDecisions, 'section').length, 1);
  // Working statuses.
  for (const status of ['transcribing', 'sending']) assert.ok(screen({ status }, null).texts.includes(WORKING));
  for (const status of ['sent', 'failed', 'recording']) assert.ok(!screen({ status }, null).texts.includes(WORKING));
  // An error shows Try again whatever the status.
  for (const status of ['sent', 'failed', 'transcribing']) {
    const { root } = screen({ status, error: 'whisper: bad model' }, null);
    assert.equal(text(one(root, 'p.error')), 'whisper: bad model');
    const retry = one(root, 'button[data-act=retry]');
    assert.deepEqual(retry.attrs, { 'data-act': 'retry', 'data-id': 'm-1' });
    assert.equal(text(retry), 'Try again');
  }
  // One line is still "lines"; no transcript, no details; standard mode label.
  const one1 = screen({ mode: 'standard', transcript: [{ speaker: 'me', start: 0, end: 1, text: 'x' }] }, null).root;
  assert.equal(text(one(one1, 'summary')), 'Transcript (1 lines)');
  assert.match(text(one(one1, 'p.muted.small')), / · Standard$/);
  assert.equal(all(screen({}, null).root, 'details').length, 0);
  assert.equal(all(screen({ remoteUrl: '' }, null).root, 'a').length, 0);
  // A missing title is empty text; the speaker class is only ever me or others.
  assert.equal(text(one(screen({ title: undefined }, null).root, 'h2')), '');
  const odd = screen({ transcript: [{ speaker: 'x" onclick="y', start: 0, text: 't' }] }, null).root;
  assert.equal(one(odd, 'p.line').children[0].attrs.class, 'spk others');
});

test('settings screen', () => {
  const root = parse(renderSettings(state({ settings: { ...SETTINGS, mode: 'standard', localModel: 'small.en', autoStart: false, keepAudio: true } })));
  assert.equal(text(one(root, 'header')), '← Back');
  assert.equal(text(one(root, 'h2')), 'Settings');
  const form = one(root, 'form.stack');
  assert.equal(form.attrs['data-form'], 'settings');
  const fieldset = one(form, 'fieldset');
  assert.equal(text(one(fieldset, 'legend')), 'Transcription');
  const radios = all(fieldset, 'input');
  assert.deepEqual(radios.map((r) => r.attrs), [
    { type: 'radio', name: 'mode', value: 'private' },
    { type: 'radio', name: 'mode', value: 'standard', checked: true },
  ]);
  assert.deepEqual(all(fieldset, 'label.check').map(text), [
    ' Private — on this computer (audio never leaves it)',
    " Standard — Corvath's transcription service (faster on older computers)",
  ]);
  const field = one(fieldset, 'label.field');
  assert.equal(field.children[0], 'Model for private mode');
  const select = one(field, 'select');
  assert.equal(select.attrs.name, 'localModel');
  assert.deepEqual(select.children.map((o) => [text(o), o.attrs.selected === true]), [
    ['tiny.en', false],
    ['base.en', false],
    ['small.en', true],
    ['medium.en', false],
    ['large-v3-turbo', false],
  ]);
  const boxes = form.children.filter((c) => c.tag === 'label');
  assert.deepEqual(boxes.map((l) => [one(l, 'input').attrs, text(l)]), [
    [{ type: 'checkbox', name: 'autoStart' }, ' Offer to record when a calendar call starts'],
    [{ type: 'checkbox', name: 'keepAudio', checked: true }, ' Keep audio files on this computer after sending'],
  ]);
  const save = form.children.at(-1);
  assert.deepEqual([save.tag, save.attrs, text(save)], ['button', { class: 'primary' }, 'Save']);
  assert.equal(text(one(root, 'p.muted.small')), 'Tolvan Meet 0.1.1 · data in /data');
  assert.equal(text(one(root, 'button.link[data-act=check-update]')), 'Check for updates');
  const signOut = one(root, 'button[data-act=sign-out]');
  assert.equal(signOut.attrs.class, 'link danger');
  assert.equal(text(signOut), 'Sign out');

  // Private mode checks the first radio; a model outside the list selects nothing.
  const other = parse(renderSettings(state({ settings: { ...SETTINGS, localModel: 'ggml-custom' } })));
  assert.deepEqual(all(other, 'input[type=radio]').map((r) => r.attrs.checked === true), [true, false]);
  assert.equal(all(other, 'option').filter((o) => o.attrs.selected).length, 0);
  assert.equal(one(other, 'input[name=autoStart]').attrs.checked, true);
  assert.equal(one(other, 'input[name=keepAudio]').attrs.checked, undefined);
});

test('network log screen', () => {
  const entries = [
    { at: '2026-10-08T09:00:00Z', method: 'GET', host: 'cal.example', path: '/api/up', requestBytes: 0, contentType: '', carriesAudio: false, status: null, blocked: false },
    { at: '2026-10-08T09:00:01.5+00:00', method: 'GET', host: 'cal.example', path: '/api/up', requestBytes: 0, contentType: '', carriesAudio: false, status: 200, blocked: false },
    { at: '2026-10-08T09:01:00.123456+00:00', method: 'POST', host: 'meet.example', path: '/api/t', requestBytes: 1280, contentType: 'audio/wav', carriesAudio: true, status: null, blocked: true },
    { at: '2026-10-08T09:02:00.123456789+00:00', method: 'POST', host: 'meet.example', path: '/api/t', requestBytes: 2097152, contentType: 'audio/wav', carriesAudio: true, status: 201, blocked: false },
    { at: 'later', method: 'PUT', host: 'x.example', path: '/', status: 'teapot' },
  ];
  const root = parse(renderNetworkLog(entries, '/data/network-log.jsonl'));
  assert.equal(text(one(root, 'h2')), 'Network log');
  assert.match(text(one(root, 'p.muted.small')), /newest first\. .*File: \/data\/network-log\.jsonl$/);
  const table = one(root, 'table.net');
  assert.deepEqual(all(one(table, 'thead'), 'th').map(text), ['Time', 'Request', 'Size', 'Audio']);
  const rows = all(one(table, 'tbody'), 'tr');
  assert.deepEqual(
    rows.map((r) => [r.attrs.class ?? null, ...r.children.map(text)]),
    [
      [null, '', 'PUT x.example/ → teapot', '', ''],
      ['audio', '9:02 AM', 'POST meet.example/api/t → 201', '2.0 MB', 'yes'],
      ['blocked', '9:01 AM', 'POST meet.example/api/t blocked', '1.3 KB', 'yes'],
      [null, '9:00 AM', 'GET cal.example/api/up → 200', '', ''],
      [null, '9:00 AM', 'GET cal.example/api/up', '', ''],
    ],
  );
  assert.equal(text(one(rows[2], 'b')), 'blocked');
  assert.equal(all(parse(renderNetworkLog([], '/p')), 'tr').length, 1);
});

test('hostile values from replies, files and errors come out as text', () => {
  const evil = `<img src=x onerror="alert('x')">&amp;"'`;
  const hostileMeeting = {
    id: evil,
    title: evil,
    platform: evil,
    startedAt: evil,
    mode: evil,
    status: evil,
    error: evil,
    remoteUrl: `javascript:alert(1)" onclick="x`,
    transcript: [{ speaker: evil, start: evil, end: evil, text: evil }],
  };
  const hostileNotes = {
    summary: { overview: evil, decisions: [evil, { toString: null }] },
    actionItems: [{ text: evil, owner: evil, due: evil }],
  };
  const hostileState = state({
    identity: { name: evil, email: evil, orgSlug: evil },
    settings: { mode: evil, localModel: evil, autoStart: evil, keepAudio: evil },
    notice: evil,
    version: evil,
    dataDir: evil,
  });
  const screens = [
    renderSignIn({ user_code: evil, verification_uri: evil, verification_uri_complete: evil }, false, evil),
    renderSignIn(null, true, evil),
    renderHome(hostileState, [event({ id: evil, title: evil, start: evil, joinUrl: evil, platform: evil }), event({ platform: 'corvath-meet', joinUrl: evil })], [hostileMeeting], evil, evil),
    renderConsent(hostileState, evil),
    renderRecording(evil, evil, evil, evil),
    renderMeeting(hostileMeeting, hostileNotes),
    renderSettings(hostileState),
    renderNetworkLog([{ at: evil, method: evil, host: evil, path: evil, requestBytes: evil, carriesAudio: evil, status: evil, blocked: true }], evil),
  ];
  for (const html of screens) {
    parse(html); // fails on any tag or attribute that the screens do not write
    assert.ok(!html.includes('<img'), 'no image tag');
  }
  // Spot checks of where the text lands.
  const meetingRoot = parse(screens[5]);
  assert.equal(text(one(meetingRoot, 'h2')), evil);
  assert.equal(text(one(meetingRoot, 'p.error')), evil);
  assert.equal(one(meetingRoot, 'a[data-open]').attrs['data-open'], `javascript:alert(1)" onclick="x`);
  assert.ok(screens[5].includes('&lt;img src=x onerror=&quot;alert(&#39;x&#39;)&quot;&gt;&amp;amp;&quot;&#39;'));
  const logRoot = parse(screens[7]);
  assert.equal(text(all(logRoot, 'td')[1]), `${evil} ${evil}${evil} → ${evil} blocked`);
  assert.equal(text(one(parse(screens[0]), 'p.error')), evil);
  assert.equal(text(one(parse(screens[0]), 'div.code')), evil);
});
