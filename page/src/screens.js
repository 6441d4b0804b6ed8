// Screen builders: each turns the values it is given into one HTML text and
// does nothing else. Every value that comes from a native reply, a file or an
// error passes escapeHtml (`e`) before it reaches the markup; fixed texts,
// label and formatter outputs and numbers the page computed go in as they are.

import {
  escapeHtml as e,
  statusLabel,
  statusClass,
  platformLabel,
  modeText,
  shortModeLabel,
  speakerLabel,
  speakerClass,
  formatDuration,
  formatTime,
  formatDateTime,
  formatBytes,
  MODEL_CHOICES,
} from './format.js';

const LOGO = 'Tolvan <span>Meet</span>';
const BACK = '<header><button class="link" data-act="back">← Back</button></header>';

const list = (value) => (Array.isArray(value) ? value : []);
const obj = (value) => (value !== null && typeof value === 'object' ? value : {});
const nonEmpty = (value) => value !== null && value !== undefined && value !== '';
// A number that the page places without escaping (widths, counts).
const num = (value) => (Number.isFinite(Number(value)) ? Number(value) : 0);

function pill(status) {
  const cls = statusClass(status);
  return `<span class="pill${cls ? ` ${cls}` : ''}">${e(statusLabel(status))}</span>`;
}

export function renderSignIn(pendingDevice, waitingForBrowser, signInError) {
  let body;
  if (pendingDevice) {
    const device = obj(pendingDevice);
    const target = device.verification_uri_complete || device.verification_uri;
    body =
      '<div class="card">' +
      `<p>Open <a href="#" data-open="${e(target)}">${e(device.verification_uri)}</a> and enter</p>` +
      `<div class="code">${e(device.user_code)}</div>` +
      '<p class="muted small">Waiting for you to approve…</p>' +
      '</div>';
  } else {
    body =
      (waitingForBrowser
        ? '<button class="primary" data-act="sign-in" disabled>Waiting for your browser…</button>'
        : '<button class="primary" data-act="sign-in">Sign in with Zuno-ID</button>') +
      '<button class="link" data-act="device">Use a code instead</button>';
  }
  return (
    '<section class="center">' +
    `<div class="logo">${LOGO}</div>` +
    '<p class="muted">Record any call — Zoom, Teams, Meet or a phone on speaker — without a bot joining.</p>' +
    body +
    (nonEmpty(signInError) ? `<p class="error">${e(signInError)}</p>` : '') +
    '</section>'
  );
}

function eventRow(event) {
  const ev = obj(event);
  let button = '';
  if (ev.platform === 'corvath-meet') {
    button = `<button data-act="join" data-link="${e(ev.joinUrl)}">Join</button>`;
  } else if (nonEmpty(ev.joinUrl)) {
    button = `<button data-act="record-event" data-id="${e(ev.id)}">Record</button>`;
  }
  return (
    '<div class="row"><div>' +
    `<div>${e(ev.title)}</div>` +
    `<div class="muted small">${formatTime(ev.start)} · ${platformLabel(ev.platform)}</div>` +
    `</div>${button}</div>`
  );
}

function meetingRow(meeting) {
  const m = obj(meeting);
  return (
    `<a class="row" href="#" data-meeting="${e(m.id)}"><div>` +
    `<div>${e(m.title)}</div>` +
    `<div class="muted small">${formatDateTime(m.startedAt)} · ${platformLabel(m.platform)}</div>` +
    `</div>${pill(m.status)}</a>`
  );
}

// `installing` keeps "Restart to update" disabled while an install runs, across redraws.
export function renderHome(appState, upcomingEvents, meetings, calendarError, updateVersion, installing = false) {
  const state = obj(appState);
  const identity = obj(state.identity);
  const who = identity.name || identity.email || '';
  const events = list(upcomingEvents);
  const recent = list(meetings).slice(0, 20);

  let today = '';
  if (nonEmpty(calendarError)) today += `<p class="muted small">${e(calendarError)}</p>`;
  if (events.length > 0) today += events.map(eventRow).join('');
  else if (!nonEmpty(calendarError)) today += '<p class="muted small">No more calls today.</p>';
  today +=
    '<form class="inline" data-form="join">' +
    '<input type="text" name="link" placeholder="Corvath Meet link or room id">' +
    '<button>Join</button>' +
    '</form>';

  return (
    '<header>' +
    `<div class="logo small">${LOGO}</div>` +
    `<div class="who">${e(who)}<span class="muted"> · ${e(identity.orgSlug)}</span></div>` +
    '</header>' +
    (nonEmpty(updateVersion)
      ? `<div class="banner">Version ${e(updateVersion)} is ready. ` +
        `<button class="link" data-act="install-update"${installing ? ' disabled' : ''}>Restart to update</button></div>`
      : '') +
    '<section>' +
    '<button class="primary big" data-act="record">● Record a call</button>' +
    `<p class="muted small mode">${modeText(obj(state.settings).mode)}</p>` +
    '</section>' +
    `<section><h3>Today</h3>${today}</section>` +
    '<section><h3>Recent</h3>' +
    (recent.length > 0 ? recent.map(meetingRow).join('') : '<p class="muted small">Nothing recorded yet.</p>') +
    '</section>' +
    '<footer>' +
    '<button class="link" data-act="settings">Settings</button>' +
    '<button class="link" data-act="netlog">Network log</button>' +
    '</footer>'
  );
}

export function renderConsent(appState, title) {
  const state = obj(appState);
  return (
    '<div class="overlay"><form class="dialog" data-form="consent">' +
    '<h2>Before you record</h2>' +
    `<p>${e(state.notice)}</p>` +
    '<label class="field">Call name' +
    `<input type="text" name="title" value="${e(title)}" placeholder="e.g. Acme renewal"></label>` +
    '<label class="check"><input type="checkbox" name="told" required>' +
    " I've told everyone on this call it is being recorded.</label>" +
    `<p class="muted small">${modeText(obj(state.settings).mode)}</p>` +
    '<div class="actions">' +
    '<button class="link" type="button" data-act="cancel">Not now</button>' +
    '<button class="primary" type="submit">Start recording</button>' +
    '</div>' +
    '</form></div>'
  );
}

function meter(label, percent) {
  return `<label>${label}<div class="meter"><i style="width:${num(percent)}%"></i></div></label>`;
}

export function renderRecording(title, elapsedSeconds, micPercent, systemPercent) {
  return (
    '<section class="center">' +
    '<div class="rec-dot"></div>' +
    `<h2>${e(title)}</h2>` +
    `<div class="timer">${formatDuration(elapsedSeconds)}</div>` +
    `<div class="meters">${meter('You', micPercent)}${meter('Others', systemPercent)}</div>` +
    '<p class="muted small">If "Others" stays empty while people talk, check in Sound settings ' +
    'that the call plays on the default output device.</p>' +
    '<button class="primary stop" data-act="stop">■ Stop</button>' +
    '</section>'
  );
}

function actionItem(item) {
  const it = obj(item);
  const owner = it.owner === null || it.owner === undefined ? 'Unassigned' : e(it.owner);
  const due = nonEmpty(it.due) ? ` · due ${e(it.due)}` : '';
  return `<li><div>${e(it.text)}</div><div class="muted small">${owner}${due}</div></li>`;
}

function segmentLine(segment) {
  const s = obj(segment);
  return (
    '<p class="line">' +
    `<span class="spk ${speakerClass(s.speaker)}">${speakerLabel(s.speaker)}</span> ` +
    `<span class="muted small">${formatDuration(s.start)}</span> ` +
    `${e(s.text)}</p>`
  );
}

export function renderMeeting(meeting, notes) {
  const m = obj(meeting);
  const n = obj(notes);
  const summary = obj(n.summary);
  const overview = summary.overview;
  const decisions = list(summary.decisions);
  const items = list(n.actionItems);
  const transcript = list(m.transcript);

  let html =
    `<header><button class="link" data-act="back">← Back</button>${pill(m.status)}</header>` +
    `<h2>${e(m.title)}</h2>` +
    `<p class="muted small">${formatDateTime(m.startedAt)} · ${platformLabel(m.platform)} · ${shortModeLabel(m.mode)}</p>`;
  if (nonEmpty(m.error)) {
    html += `<p class="error">${e(m.error)}</p><button data-act="retry" data-id="${e(m.id)}">Try again</button>`;
  }
  if (m.status === 'transcribing' || m.status === 'sending') {
    html += '<p class="muted">Working on it… this page updates by itself.</p>';
  }
  if (nonEmpty(overview)) {
    html += `<section><h3>Summary</h3><p>${e(overview)}</p>`;
    if (decisions.length > 0) {
      html += `<h4>Decisions</h4><ul>${decisions.map((d) => `<li>${e(d)}</li>`).join('')}</ul>`;
    }
    html += '</section>';
  } else if (m.status === 'sent') {
    html += '<p class="muted">Corvath is writing the summary. Check back in a minute.</p>';
  }
  if (items.length > 0) {
    html += `<section><h3>Action items</h3><ul class="actions-list">${items.map(actionItem).join('')}</ul></section>`;
  }
  if (nonEmpty(m.remoteUrl)) {
    html += `<p><a href="#" data-open="${e(m.remoteUrl)}">Open in Corvath ↗</a></p>`;
  }
  if (transcript.length > 0) {
    html +=
      `<details><summary>Transcript (${transcript.length} lines)</summary>` +
      transcript.map(segmentLine).join('') +
      '</details>';
  }
  return html;
}

export function renderSettings(appState) {
  const state = obj(appState);
  const s = obj(state.settings);
  const checked = (on) => (on ? ' checked' : '');
  const options = MODEL_CHOICES.map(
    (model) => `<option${model === s.localModel ? ' selected' : ''}>${model}</option>`,
  ).join('');
  return (
    BACK +
    '<h2>Settings</h2>' +
    '<form class="stack" data-form="settings">' +
    '<fieldset><legend>Transcription</legend>' +
    `<label class="check"><input type="radio" name="mode" value="private"${checked(s.mode === 'private')}>` +
    ' Private — on this computer (audio never leaves it)</label>' +
    `<label class="check"><input type="radio" name="mode" value="standard"${checked(s.mode === 'standard')}>` +
    " Standard — Corvath's transcription service (faster on older computers)</label>" +
    `<label class="field">Model for private mode<select name="localModel">${options}</select></label>` +
    '</fieldset>' +
    `<label class="check"><input type="checkbox" name="autoStart"${checked(s.autoStart === true)}>` +
    ' Offer to record when a calendar call starts</label>' +
    `<label class="check"><input type="checkbox" name="keepAudio"${checked(s.keepAudio === true)}>` +
    ' Keep audio files on this computer after sending</label>' +
    '<button class="primary">Save</button>' +
    '</form>' +
    `<p class="muted small">Tolvan Meet ${e(state.version)} · data in ${e(state.dataDir)}</p>` +
    '<button class="link" data-act="check-update">Check for updates</button>' +
    '<button class="link danger" data-act="sign-out">Sign out</button>'
  );
}

function logRow(entry) {
  const en = obj(entry);
  const cls = en.blocked === true ? ' class="blocked"' : en.carriesAudio === true ? ' class="audio"' : '';
  const hasStatus = en.status !== null && en.status !== undefined;
  const request =
    `${e(en.method)} ${e(en.host)}${e(en.path)}` +
    (hasStatus ? ` → ${e(en.status)}` : '') +
    (en.blocked === true ? ' <b>blocked</b>' : '');
  const size = typeof en.requestBytes === 'number' && en.requestBytes !== 0 ? formatBytes(en.requestBytes) : '';
  return (
    `<tr${cls}>` +
    `<td>${formatTime(en.at)}</td>` +
    `<td>${request}</td>` +
    `<td>${size}</td>` +
    `<td>${en.carriesAudio === true ? 'yes' : ''}</td>` +
    '</tr>'
  );
}

// The log comes oldest first; the table shows the newest first.
export function renderNetworkLog(entries, logPath) {
  const rows = list(entries).slice().reverse().map(logRow).join('');
  return (
    BACK +
    '<h2>Network log</h2>' +
    '<p class="muted small">Every request for your calendar, meetings, transcription and models, newest first. ' +
    'Sign-in and update checks are not listed. No bodies or headers are recorded, only the type of each body. ' +
    `File: ${e(logPath)}</p>` +
    '<table class="net"><thead><tr><th>Time</th><th>Request</th><th>Size</th><th>Audio</th></tr></thead>' +
    `<tbody>${rows}</tbody></table>`
  );
}
