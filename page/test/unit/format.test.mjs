import assert from 'node:assert/strict';
import { test } from 'node:test';
import {
  escapeHtml,
  statusLabel,
  platformLabel,
  modeText,
  shortModeLabel,
  speakerLabel,
  parseTimestamp,
  formatTime,
  formatDateTime,
  formatDuration,
  levelPercent,
  pulseOpacity,
  formatBytes,
} from '../../src/format.js';

// ICU writes a narrow no-break space before AM/PM; compare with plain spaces.
const plain = (text) => text.replace(/[\u202f\u00a0]/g, ' ');

test('escapeHtml replaces the five characters and writes other values as text', () => {
  const cases = [
    [`Tom & Jerry's <b>"show"</b>`, 'Tom &amp; Jerry&#39;s &lt;b&gt;&quot;show&quot;&lt;/b&gt;'],
    ['&amp;', '&amp;amp;'],
    [null, ''],
    [undefined, ''],
    [0, '0'],
    [0.1 + 0.2, '0.30000000000000004'],
    [1e21, '1e+21'],
    [true, 'true'],
    [false, 'false'],
    ['', ''],
    ['plain', 'plain'],
  ];
  for (const [value, want] of cases) assert.equal(escapeHtml(value), want, `escapeHtml(${String(value)})`);
});

test('statusLabel names the five statuses and passes any other value on', () => {
  const cases = [
    ['recording', 'Recording'],
    ['transcribing', 'Transcribing'],
    ['sending', 'Sending to Corvath'],
    ['sent', 'In Corvath'],
    ['failed', 'Needs attention'],
    ['archived', 'archived'],
    ['<img src=x>', '<img src=x>'],
    ['constructor', 'constructor'],
    ['__proto__', '__proto__'],
  ];
  for (const [status, want] of cases) assert.equal(statusLabel(status), want);
});

test('platformLabel names the platforms and calls anything else a call', () => {
  const cases = [
    ['zoom', 'Zoom'],
    ['teams', 'Teams'],
    ['meet', 'Google Meet'],
    ['corvath-meet', 'Corvath Meet'],
    ['webex', 'Webex'],
    ['other', 'Call'],
    ['phone', 'Phone'],
    ['skype', 'Call'],
    ['toString', 'Call'],
    [null, 'Call'],
    [undefined, 'Call'],
  ];
  for (const [platform, want] of cases) assert.equal(platformLabel(platform), want);
});

test('mode texts, short mode labels and speaker labels', () => {
  assert.equal(modeText('private'), '<b>Private</b> — transcribed on this computer. Audio never leaves it.');
  const standard = "<b>Standard</b> — audio is sent to Corvath's own transcription service, then deleted.";
  for (const mode of ['standard', 'other', undefined]) assert.equal(modeText(mode), standard);
  assert.equal(shortModeLabel('private'), 'Private (on this computer)');
  assert.equal(shortModeLabel('standard'), 'Standard');
  assert.equal(speakerLabel('me'), 'You');
  for (const speaker of ['others', 'them', undefined]) assert.equal(speakerLabel(speaker), 'Others');
});

test('parseTimestamp reads 0, 3, 6 and 9 fraction digits and offsets alike', () => {
  const base = Date.UTC(2026, 9, 8, 14, 5, 7);
  const cases = [
    ['2026-10-08T14:05:07Z', base],
    ['2026-10-08T14:05:07+00:00', base],
    ['2026-10-08T14:05:07.123Z', base + 123],
    ['2026-10-08T14:05:07.123+00:00', base + 123],
    ['2026-10-08T14:05:07.123456+00:00', base + 123],
    ['2026-10-08T14:05:07.123456789+00:00', base + 123],
    ['2026-10-08T14:05:07.999999999Z', base + 999],
    ['2026-10-08T14:05:07.5Z', base + 500],
    ['2026-10-08T16:05:07+02:00', base],
    ['2026-10-08T09:35:07-04:30', base],
    ['2026-10-08t14:05:07z', base],
    ['0050-01-01T00:00:00Z', Date.parse('0050-01-01T00:00:00.000Z')],
  ];
  for (const [text, want] of cases) assert.equal(parseTimestamp(text), want, text);
  const bad = [
    '',
    '2026-10-08',
    '2026-10-08T14:05Z',
    '2026-10-08T14:05:07',
    '2026-10-08T14:05:07.1234567890Z',
    '2026-13-08T14:05:07Z',
    '2026-04-31T14:05:07Z',
    '2026-10-08T24:00:00Z',
    '2026-10-08T14:05:07+24:00',
    ' 2026-10-08T14:05:07Z',
    null,
    undefined,
    1760000000000,
  ];
  for (const text of bad) assert.ok(Number.isNaN(parseTimestamp(text)), String(text));
});

test('formatTime and formatDateTime give the hour, minute and short date', () => {
  assert.equal(plain(formatTime('2026-10-08T14:05:07.123456+00:00')), '2:05 PM');
  assert.equal(plain(formatTime('2026-10-08T09:00:00Z')), '9:00 AM');
  assert.equal(plain(formatTime('2026-10-08T16:05:00+02:00')), '2:05 PM');
  assert.equal(plain(formatDateTime('2026-03-05T00:30:00.5Z')), 'Mar 5 · 12:30 AM');
  assert.equal(plain(formatDateTime('2026-10-08T14:05:07.123456789+00:00')), 'Oct 8 · 2:05 PM');
  for (const bad of [null, undefined, '', 'yesterday']) {
    assert.equal(formatTime(bad), '');
    assert.equal(formatDateTime(bad), '');
  }
});

test('formatDuration', () => {
  const cases = [
    [0, '0:00'],
    [59.9, '0:59'],
    [61, '1:01'],
    [3599, '59:59'],
    [3600, '1:00:00'],
    [36061, '10:01:01'],
    [360000, '100:00:00'],
    [-5, '0:00'],
    [NaN, '0:00'],
    [Infinity, '0:00'],
    [null, '0:00'],
  ];
  for (const [seconds, want] of cases) assert.equal(formatDuration(seconds), want, `formatDuration(${seconds})`);
});

test('levelPercent maps -60 dB to 0 and 0 dB to 100', () => {
  const cases = [
    [0, 0],
    [-0.5, 0],
    [0.001, 0],
    [0.0005, 0],
    [0.002, 10],
    [0.01, 33],
    [0.1, 67],
    [0.5, 90],
    [1, 100],
    [2, 100],
    [NaN, 0],
    [null, 0],
    [undefined, 0],
    ['0.5', 0],
    [Infinity, 100],
  ];
  for (const [level, want] of cases) assert.equal(levelPercent(level), want, `levelPercent(${level})`);
});

test('pulseOpacity: 1 held around the ends of 1.2 s, 0.3 held half-way, straight lines between', () => {
  const cases = [
    [0, 1],
    [125, 1],
    [200, 0.85],
    [300, 0.65],
    [474, 0.302],
    [475, 0.3],
    [600, 0.3],
    [725, 0.3],
    [900, 0.65],
    [1075, 1],
    [1199, 1],
    [1200, 1],
    [-100, 1],
    [-300, 0.65],
    [3600 + 600, 0.3],
    [1.2e9 + 600, 0.3],
  ];
  for (const [ms, want] of cases) assert.equal(pulseOpacity(ms), want, `pulseOpacity(${ms})`);
  // Half a period on, it mirrors; so it is never the same there but at the
  // middles of the two lines.
  for (let ms = 0; ms < 1200; ms += 25) {
    const now = pulseOpacity(ms);
    const later = pulseOpacity(ms + 600);
    assert.ok(Math.abs(now + later - 1.3) < 2e-4, `at ${ms}: ${now} and ${later}`);
    if (ms !== 300 && ms !== 900) assert.notEqual(now, later, `at ${ms}`);
  }
});

test('formatBytes', () => {
  const cases = [
    [0, '0 B'],
    [1023, '1023 B'],
    [1024, '1.0 KB'],
    [1280, '1.3 KB'],
    [1126, '1.1 KB'],
    [1048575, '1024.0 KB'],
    [1048576, '1.0 MB'],
    [1572864, '1.5 MB'],
    [5 * 1024 ** 3, '5120.0 MB'],
  ];
  for (const [count, want] of cases) assert.equal(formatBytes(count), want, `formatBytes(${count})`);
});
