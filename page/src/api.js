// Every native command of the application, by one short key. An entry makes
// the call and hands back the reply or the failure exactly as they came.

import { invoke } from './bridge.js';

export const api = Object.freeze({
  state: () => invoke('get_state', {}),
  signIn: () => invoke('sign_in', {}),
  deviceStart: () => invoke('sign_in_device_start', {}),
  deviceFinish: (start) => invoke('sign_in_device_finish', { start }),
  signOut: () => invoke('sign_out', {}),
  saveSettings: (settings) => invoke('save_settings', { settings }),
  upcoming: () => invoke('upcoming_events', {}),
  start: (args) => invoke('start_recording', { args }),
  levels: () => invoke('levels', {}),
  stop: () => invoke('stop_recording', {}),
  meetings: () => invoke('list_meetings', {}),
  meeting: (id) => invoke('get_meeting', { id }),
  retry: (id) => invoke('retry_meeting', { id }),
  netlog: () => invoke('network_log', { limit: 200 }),
  joinMeet: (link) => invoke('join_corvath_meet', { link }),
});
