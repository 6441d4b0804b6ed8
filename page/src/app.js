// The page's state and the routines that draw it: reloadState, render,
// refreshCalendar, openConsent, signInWith and errorText. The page writes only
// into two elements: `app` (the current screen) and `modal` (the consent dialog).

import { api } from './api.js';
import { levelPercent, parseTimestamp, pulseOpacity } from './format.js';
import {
  renderSignIn,
  renderHome,
  renderConsent,
  renderRecording,
  renderMeeting,
  renderSettings,
  renderNetworkLog,
} from './screens.js';

export const LEVEL_POLL_MS = 500;

// Everything the page knows lives here, in memory only; a reload starts afresh.
export const page = {
  appState: null, // the last get_state reply
  route: { name: 'home' }, // home, meeting (with id), settings or netlog
  upcomingEvents: [],
  calendarError: '',
  consentEvent: null,
  pendingDevice: null,
  waitingForBrowser: false,
  signInError: '',
  availableUpdate: null,
  levelTimer: null,
  installing: false, // an update install is under way
};

export const ignore = () => {};

// Every command call is asynchronous, so draws can finish out of order. A
// render draws only while no later render has started, and a level tick only
// while its timer is still the running one and no later tick has drawn; so a
// slow reply can never put an old screen (a dead recording screen, say) back
// over a newer one. State reads are numbered the same way: a reply older than
// one already applied is dropped.
let drawSeq = 0;
let stateSeq = 0;
let stateApplied = 0;
let tickSeq = 0;
let tickDrawn = 0;

function draw(html) {
  document.getElementById('app').innerHTML = html;
}

function stopLevelTimer() {
  if (page.levelTimer !== null) {
    clearInterval(page.levelTimer);
    page.levelTimer = null;
  }
}

// One `levels` call and one drawing of the recording screen.
async function recordingRefresh(recording, stillCurrent) {
  const tick = ++tickSeq;
  const levels = (await api.levels()) ?? {};
  if (!stillCurrent() || tick < tickDrawn) return;
  tickDrawn = tick;
  const elapsed = (Date.now() - parseTimestamp(recording.startedAt)) / 1000;
  draw(renderRecording(recording.title, elapsed, levelPercent(levels.mic), levelPercent(levels.system)));
  keepPulse();
}

// The recording dot's pulse is drawn by the page in steps, not by a CSS
// animation. Any CSS animation on the page, smooth, stepped or even held
// paused, keeps WebKit's display refresh ticking at full frame rate, and
// where GL is software (virtual machines, remote sessions, our test session)
// that is paid for by the call being recorded. Measured while recording with
// the recording screen shown, program + web process + network process, one
// core = 100 %, the capture's own share (about 0.9 %) included, window drawn
// without compositing, several runs each on a busy machine: smooth animation
// 14.1 %, stepped CSS animation (steps(3)) 4.9 to 6.0 %, the same held paused
// and moved on by a timer 5.4 to 5.8 %, the opacity set here 4.0 to 4.6 %, no
// pulse at all 2.2 to 3.3 %. One rebuild of the screen itself (markup, style,
// layout) takes under 1 ms of script time; what costs is each painting.
//
// So the dot moves only when the screen is painted anyway, and once half-way
// between two rebuilds: four paintings a second. Steps on a clock of their own
// (200 ms ones were tried) fall between the rebuilds and made seven. Each
// painting also costs the program's own process, which takes it from the web
// process and puts it on the screen: measured the same way, 1.3 % of a core
// with seven paintings a second, 1.1 to 1.2 % with four.
// The phase comes from one steady clock, so each fresh dot of a rebuild takes
// the pulse up where the last one was (a dot whose pulse began anew at every
// 500 ms rebuild would never get past its first half).
const PULSE_MID_MS = LEVEL_POLL_MS / 2;
// A rebuild later than this past its time (a slow `levels` reply) no longer
// waits for: the dot goes on in steps of its own until the next one.
const PULSE_GRACE_MS = 100;
let pulseTimer = null;

// Puts the shown dot (if any) on the pulse; false when there is none.
function stepPulse() {
  const dot = document.querySelector('#app .rec-dot');
  if (!dot) return false;
  dot.style.opacity = String(pulseOpacity(performance.now()));
  return true;
}

function pulseAfter(wait, then) {
  pulseTimer = setTimeout(() => {
    pulseTimer = null;
    if (stepPulse()) then();
  }, wait);
}

// Called after each drawing of the recording screen, in the same task, so the
// dot's step is painted with the rebuild. The timer ends by itself once no dot
// is shown.
function keepPulse() {
  if (pulseTimer !== null) {
    clearTimeout(pulseTimer);
    pulseTimer = null;
  }
  if (!stepPulse()) return;
  const onItsOwn = () => pulseAfter(PULSE_MID_MS, onItsOwn);
  pulseAfter(PULSE_MID_MS, () => pulseAfter(PULSE_MID_MS + PULSE_GRACE_MS, onItsOwn));
}

// Draws the screen for the current state and route. Rejects when a read it
// needs fails; `app` then keeps what it showed.
export async function render() {
  const seq = ++drawSeq;
  const latest = () => seq === drawSeq;
  stopLevelTimer();
  const state = page.appState;
  if (!state) return;

  if (!state.signedIn) {
    draw(renderSignIn(page.pendingDevice, page.waitingForBrowser, page.signInError));
    return;
  }

  if (state.recording) {
    const recording = state.recording;
    await recordingRefresh(recording, latest);
    if (!latest()) return;
    const timer = setInterval(() => {
      recordingRefresh(recording, () => page.levelTimer === timer).catch(ignore);
    }, LEVEL_POLL_MS);
    page.levelTimer = timer;
    return;
  }

  const route = page.route;
  switch (route.name) {
    case 'meeting': {
      const reply = await api.meeting(route.id);
      const { meeting, notes } = reply;
      if (latest()) draw(renderMeeting(meeting, notes));
      return;
    }
    case 'settings':
      draw(renderSettings(state));
      return;
    case 'netlog': {
      const entries = await api.netlog();
      if (latest()) draw(renderNetworkLog(entries, state.networkLogPath));
      return;
    }
    default: {
      const meetings = await api.meetings();
      if (latest()) {
        const updateVersion = page.availableUpdate ? page.availableUpdate.version : null;
        draw(renderHome(state, page.upcomingEvents, meetings, page.calendarError, updateVersion, page.installing));
      }
    }
  }
}

// A redraw nobody waits for; its failure is not shown.
export function redraw() {
  render().catch(ignore);
}

export async function reloadState() {
  const seq = ++stateSeq;
  const reply = await api.state();
  if (seq < stateApplied) return;
  stateApplied = seq;
  page.appState = reply;
  await render();
}

export async function refreshCalendar() {
  if (!page.appState || page.appState.signedIn !== true) return;
  try {
    page.upcomingEvents = await api.upcoming();
    page.calendarError = '';
  } catch (failure) {
    page.upcomingEvents = [];
    page.calendarError = `Calendar unavailable: ${errorText(failure)}`;
  }
}

export function openConsent(event) {
  page.consentEvent = event;
  const title = event ? event.title : '';
  document.getElementById('modal').innerHTML = renderConsent(page.appState, title);
}

export function closeConsent() {
  document.getElementById('modal').innerHTML = '';
  page.consentEvent = null;
}

// kind: 'browser' or 'device'.
export async function signInWith(kind) {
  page.signInError = '';
  try {
    if (kind === 'browser') {
      page.waitingForBrowser = true;
      redraw();
      await api.signIn();
    } else {
      const start = await api.deviceStart();
      page.pendingDevice = start;
      redraw();
      await api.deviceFinish(start);
    }
  } catch (failure) {
    page.signInError = errorText(failure);
  }
  page.waitingForBrowser = false;
  page.pendingDevice = null;
  await reloadState().catch(ignore);
  await refreshCalendar();
  redraw();
}

// The text of a failure as the page shows it: a text as it is, an error's
// message, anything else as JSON.
export function errorText(failure) {
  if (typeof failure === 'string') return failure;
  if (failure instanceof Error) return failure.message;
  try {
    const json = JSON.stringify(failure);
    if (json !== undefined) return json;
  } catch {
    // a value JSON cannot write falls through
  }
  return String(failure);
}

export function showError(failure) {
  window.alert(errorText(failure));
}
