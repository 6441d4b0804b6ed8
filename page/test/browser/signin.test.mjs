import assert from 'node:assert/strict';
import { test } from 'node:test';
import { useBrowser } from './common.mjs';
import { SIGNED_OUT, stateReply, calendarEvent } from './harness.mjs';

const env = useBrowser();

const table = (extra) => ({
  get_state: { ok: SIGNED_OUT },
  list_meetings: { ok: [] },
  upcoming_events: { ok: [calendarEvent()] },
  'plugin:updater|check': { ok: null },
  ...extra,
});

const buttons = (p) =>
  p.page.evaluate(() =>
    [...document.querySelectorAll('#app button')].map((b) => [b.dataset.act, b.textContent, b.disabled]),
  );

test('browser sign-in: waits with the button disabled, shows a failure, then signs in', () =>
  env.withPage(table({ sign_in: { hold: true } }), async (p) => {
    await p.untilText('Sign in with Zuno-ID');
    await p.click('[data-act="sign-in"]');
    await p.untilText('Waiting for your browser…');
    assert.deepEqual(await buttons(p), [
      ['sign-in', 'Waiting for your browser…', true],
      ['device', 'Use a code instead', false],
    ]);
    assert.deepEqual(await p.callsOf('sign_in'), [{}]);

    await p.release('sign_in', { err: 'sign-in timed out' });
    await p.untilText('sign-in timed out');
    assert.deepEqual(await buttons(p), [
      ['sign-in', 'Sign in with Zuno-ID', false],
      ['device', 'Use a code instead', false],
    ]);
    assert.equal(await p.page.textContent('#app p.error'), 'sign-in timed out');
    assert.deepEqual(p.alerts, []);
    // The state was read again after the attempt; still signed out, so no calendar.
    assert.equal((await p.callsOf('get_state')).length, 2);
    assert.deepEqual(await p.callsOf('upcoming_events'), []);

    // A new attempt clears the error; success reads the state and the calendar.
    await p.click('[data-act="sign-in"]');
    await p.untilText('Waiting for your browser…');
    assert.doesNotMatch(await p.appText(), /timed out/);
    await p.reply('get_state', { ok: stateReply() });
    await p.release('sign_in', { ok: null });
    await p.untilText('Weekly sync');
    assert.match(await p.appText(), /Record a call/);
    assert.equal((await p.callsOf('upcoming_events')).length, 1);
  }));

test('device-code sign-in: shows the code card until the code is approved', async () => {
  const device = {
    device_code: 'dev-123',
    user_code: 'WDJB-MJHT',
    verification_uri: 'https://id.zuno.example/device',
    verification_uri_complete: 'https://id.zuno.example/device?user_code=WDJB-MJHT',
    interval: 5,
    expires_in: 600,
  };
  await env.withPage(
    table({ sign_in_device_start: { ok: device }, sign_in_device_finish: { hold: true }, 'plugin:opener|open_url': { ok: null } }),
    async (p) => {
      await p.untilText('Use a code instead');
      await p.click('[data-act="device"]');
      await p.untilText('WDJB-MJHT');
      assert.deepEqual(await buttons(p), []);
      assert.match(await p.appText(), /Open https:\/\/id\.zuno\.example\/device and enterWDJB-MJHTWaiting for you to approve…/);
      // The record goes back unchanged; the page opens nothing by itself.
      assert.deepEqual(await p.callsOf('sign_in_device_finish'), [{ start: device }]);
      assert.deepEqual(await p.callsOf('plugin:opener|open_url'), []);
      await p.click('a[data-open]');
      await p.untilCalls('plugin:opener|open_url', 1);
      assert.deepEqual(await p.callsOf('plugin:opener|open_url'), [{ url: device.verification_uri_complete }]);
      assert.equal(new URL(p.page.url()).hash, '', 'the link itself does not navigate');

      // Redraws meanwhile keep the card.
      await p.emit('meeting-updated', 'x');
      await p.settle();
      assert.match(await p.appText(), /WDJB-MJHT/);

      await p.release('sign_in_device_finish', { err: 'the code expired; start again' });
      await p.untilText('the code expired; start again');
      assert.doesNotMatch(await p.appText(), /WDJB-MJHT/);
      assert.deepEqual((await buttons(p)).map((b) => b[0]), ['sign-in', 'device']);

      // Second try succeeds.
      await p.click('[data-act="device"]');
      await p.untilText('WDJB-MJHT');
      assert.doesNotMatch(await p.appText(), /expired/);
      await p.reply('get_state', { ok: stateReply() });
      await p.release('sign_in_device_finish', { ok: null });
      await p.untilText('Weekly sync');
    },
  );
});

test('device-code sign-in: a failed start is shown, and without a complete link the card opens the plain one', async () => {
  const device = { device_code: 'd', user_code: 'AAAA-BBBB', verification_uri: 'https://id.zuno.example/device', verification_uri_complete: null, interval: null, expires_in: null };
  await env.withPage(
    table({
      sign_in_device_start: [{ err: 'device authorization failed: 400 Bad Request' }, { ok: device }],
      sign_in_device_finish: { hold: true },
      'plugin:opener|open_url': { ok: null },
    }),
    async (p) => {
      await p.untilText('Use a code instead');
      await p.click('[data-act="device"]');
      await p.untilText('device authorization failed: 400 Bad Request');
      assert.deepEqual(await p.callsOf('sign_in_device_finish'), []);
      await p.click('[data-act="device"]');
      await p.untilText('AAAA-BBBB');
      await p.click('a[data-open]');
      await p.untilCalls('plugin:opener|open_url', 1);
      assert.deepEqual(await p.callsOf('plugin:opener|open_url'), [{ url: 'https://id.zuno.example/device' }]);
    },
  );
});

test('both flows can run at once; each clears the waiting states when it ends', () =>
  env.withPage(
    table({
      sign_in: { hold: true },
      sign_in_device_start: { ok: { device_code: 'd', user_code: 'CODE-1234', verification_uri: 'https://id.example/d' } },
      sign_in_device_finish: { hold: true },
    }),
    async (p) => {
      await p.untilText('Sign in with Zuno-ID');
      await p.click('[data-act="sign-in"]');
      await p.untilText('Waiting for your browser…');
      await p.click('[data-act="device"]');
      await p.untilText('CODE-1234');
      await p.release('sign_in', { err: 'Zuno-ID: access_denied' });
      await p.untilText('Zuno-ID: access_denied');
      assert.deepEqual((await buttons(p)).map((b) => b[2]), [false, false]);
      assert.doesNotMatch(await p.appText(), /CODE-1234/);
    },
  ));
