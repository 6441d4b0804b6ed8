// Labels and formatters shared by the screen builders. Pure functions: no
// document, no window, so they run the same in the web view and under node.

const ESCAPES = { '&': '&amp;', '<': '&lt;', '>': '&gt;', '"': '&quot;', "'": '&#39;' };

// Text that is safe in element content and in double-quoted attribute values.
export function escapeHtml(value) {
  if (value === null || value === undefined) return '';
  return textOf(value).replace(/[&<>"']/g, (c) => ESCAPES[c]);
}

// String() of an object from JSON throws when the object carries its own
// "toString" or "valueOf" key; such a value is written as its JSON text.
function textOf(value) {
  try {
    return String(value);
  } catch {
    return JSON.stringify(value) ?? '';
  }
}

// Look-ups go through Map so that a value such as "constructor" or "__proto__"
// read from a file never reaches an object's prototype.
const STATUS_LABELS = new Map([
  ['recording', 'Recording'],
  ['transcribing', 'Transcribing'],
  ['sending', 'Sending to Corvath'],
  ['sent', 'In Corvath'],
  ['failed', 'Needs attention'],
]);

// An unknown status is returned as it is; callers escape it like any reply value.
export function statusLabel(status) {
  return STATUS_LABELS.has(status) ? STATUS_LABELS.get(status) : status;
}

const PLATFORM_LABELS = new Map([
  ['zoom', 'Zoom'],
  ['teams', 'Teams'],
  ['meet', 'Google Meet'],
  ['corvath-meet', 'Corvath Meet'],
  ['webex', 'Webex'],
  ['other', 'Call'],
  ['phone', 'Phone'],
]);

export function platformLabel(platform) {
  return PLATFORM_LABELS.get(platform) ?? 'Call';
}

// Markup: the first word in bold.
export function modeText(mode) {
  return mode === 'private'
    ? '<b>Private</b> — transcribed on this computer. Audio never leaves it.'
    : "<b>Standard</b> — audio is sent to Corvath's own transcription service, then deleted.";
}

export function shortModeLabel(mode) {
  return mode === 'private' ? 'Private (on this computer)' : 'Standard';
}

export function speakerLabel(speaker) {
  return speaker === 'me' ? 'You' : 'Others';
}

// The speaker also names a class; anything but "me" is the other side.
export function speakerClass(speaker) {
  return speaker === 'me' ? 'me' : 'others';
}

// Statuses double as class names; only the known ones may, so a status edited
// into a meeting file cannot add classes or break out of the attribute.
export function statusClass(status) {
  return STATUS_LABELS.has(status) ? status : '';
}

export const MODEL_CHOICES = ['tiny.en', 'base.en', 'small.en', 'medium.en', 'large-v3-turbo'];

// RFC 3339 date-times as the native side writes them ("Z" or an offset, 0, 3, 6
// or 9 fraction digits). Date.parse leaves anything beyond the ECMAScript form
// to the engine, and WebKit and Chromium differ there, so the page reads the
// fields itself. Gives milliseconds since the epoch, or NaN.
const RFC3339 = /^(\d{4})-(\d{2})-(\d{2})[Tt ](\d{2}):(\d{2}):(\d{2})(?:\.(\d{1,9}))?(?:([Zz])|([+-])(\d{2}):(\d{2}))$/;

export function parseTimestamp(text) {
  if (typeof text !== 'string') return NaN;
  const m = RFC3339.exec(text);
  if (!m) return NaN;
  const [year, month, day, hour, minute, second] = m.slice(1, 7).map(Number);
  const millis = m[7] ? Number(m[7].slice(0, 3).padEnd(3, '0')) : 0;
  if (month < 1 || month > 12 || day < 1 || day > 31 || hour > 23 || minute > 59 || second > 60) return NaN;
  const date = new Date(0);
  date.setUTCFullYear(year, month - 1, day);
  if (date.getUTCMonth() !== month - 1) return NaN; // 31 April and the like
  date.setUTCHours(hour, minute, second, millis);
  let offset = 0;
  if (!m[8]) {
    const oh = Number(m[10]);
    const om = Number(m[11]);
    if (oh > 23 || om > 59) return NaN;
    offset = (m[9] === '-' ? -1 : 1) * (oh * 60 + om);
  }
  return date.getTime() - offset * 60000;
}

// The time of day in the computer's time zone and the web view's locale.
export function formatTime(timestamp) {
  const ms = parseTimestamp(timestamp);
  if (Number.isNaN(ms)) return '';
  return new Date(ms).toLocaleTimeString(undefined, { hour: 'numeric', minute: '2-digit' });
}

export function formatDateTime(timestamp) {
  const ms = parseTimestamp(timestamp);
  if (Number.isNaN(ms)) return '';
  const day = new Date(ms).toLocaleDateString(undefined, { month: 'short', day: 'numeric' });
  return `${day} · ${formatTime(timestamp)}`;
}

export function formatDuration(seconds) {
  const whole = Math.floor(Number(seconds));
  const t = Number.isFinite(whole) ? Math.max(0, whole) : 0;
  const h = Math.floor(t / 3600);
  const m = Math.floor((t % 3600) / 60);
  const s = String(t % 60).padStart(2, '0');
  return h !== 0 ? `${h}:${String(m).padStart(2, '0')}:${s}` : `${m}:${s}`;
}

// A level (root mean square, 1.0 = full scale) as a meter width: -60 dB and
// below is empty, 0 dB and above is full.
export function levelPercent(level) {
  if (typeof level !== 'number' || !(level > 0)) return 0;
  const db = 20 * Math.log10(level);
  const percent = ((db + 60) / 60) * 100;
  return Math.round(Math.min(100, Math.max(0, percent)));
}

// The recording dot's pulse over a 1.2 s period of any steadily running clock
// `ms`: opacity 1 held for the 250 ms around each end of the period, 0.3 held
// for the 250 ms around its middle, straight lines between. Each end lasts as
// long as the page's steps are apart, so every period shows both.
export const PULSE_PERIOD_MS = 1200;
export const PULSE_HOLD_MS = 250;
export function pulseOpacity(ms) {
  const phase = ((ms % PULSE_PERIOD_MS) + PULSE_PERIOD_MS) % PULSE_PERIOD_MS;
  const fromBright = Math.min(phase, PULSE_PERIOD_MS - phase); // 0 at the ends, 600 half-way
  const ramp = (fromBright - PULSE_HOLD_MS / 2) / (PULSE_PERIOD_MS / 2 - PULSE_HOLD_MS);
  const faded = Math.min(1, Math.max(0, ramp));
  return Math.round((1 - 0.7 * faded) * 10000) / 10000;
}

// count / 1024 and count / 1048576 are exact in binary, so toFixed rounds an
// exact half upwards as it should.
export function formatBytes(count) {
  const n = Number(count);
  if (n < 1024) return `${n} B`;
  if (n < 1048576) return `${(n / 1024).toFixed(1)} KB`;
  return `${(n / 1048576).toFixed(1)} MB`;
}
