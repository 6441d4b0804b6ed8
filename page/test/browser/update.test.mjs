import assert from 'node:assert/strict';
import { test } from 'node:test';
import { useBrowser } from './common.mjs';
import { signedInTable } from './harness.mjs';

const env = useBrowser();

const update = { version: '0.2.0', currentVersion: '0.1.1', date: '2026-11-01T00:00:00Z', body: 'Fixes', rid: 7 };

test('an update found at start is offered on home; "Restart to update" installs once, then restarts', () =>
  env.withPage(
    signedInTable({
      'plugin:updater|check': { ok: update },
      'plugin:updater|download_and_install': { hold: true },
      'plugin:process|restart': { hold: true },
    }),
    async (p) => {
      await p.untilText('Version 0.2.0 is ready. Restart to update');
      await p.click('[data-act="install-update"]');
      await p.untilCalls('plugin:updater|download_and_install', 1);
      assert.equal(await p.page.isDisabled('[data-act="install-update"]'), true);
      // A redraw keeps it disabled, and a second click starts nothing.
      await p.emit('meeting-updated', 'x');
      await p.untilCalls('list_meetings', 3);
      await p.settle();
      assert.equal(await p.page.isDisabled('[data-act="install-update"]'), true);
      await p.page.evaluate(() => {
        const b = document.querySelector('[data-act="install-update"]');
        b.disabled = false;
        b.click();
      });
      await p.settle();
      assert.deepEqual(await p.callsOf('plugin:updater|download_and_install'), [{ rid: 7 }]);
      assert.deepEqual(await p.callsOf('plugin:process|restart'), []);
      await p.release('plugin:updater|download_and_install', { ok: null });
      await p.untilCalls('plugin:process|restart', 1);
      assert.deepEqual(await p.callsOf('plugin:process|restart'), [{}]);
      assert.deepEqual(p.alerts, []);
    },
  ));

test('a failed install is shown and the button works again', () =>
  env.withPage(
    signedInTable({
      'plugin:updater|check': { ok: update },
      'plugin:updater|download_and_install': [{ err: 'signature verification failed' }, { hold: true }],
    }),
    async (p) => {
      await p.untilText('Restart to update');
      await p.click('[data-act="install-update"]');
      await p.untilAlerts(1);
      assert.deepEqual(p.alerts, ['signature verification failed']);
      assert.equal(await p.page.isDisabled('[data-act="install-update"]'), false);
      await p.click('[data-act="install-update"]');
      await p.untilCalls('plugin:updater|download_and_install', 2);
    },
  ));

test('an update found at start while away from home shows on the next home drawing', () =>
  env.withPage(signedInTable({ 'plugin:updater|check': { hold: true } }), async (p) => {
    await p.untilText('Record a call');
    await p.click('[data-act="settings"]');
    await p.untilText('Model for private mode');
    await p.release('plugin:updater|check', { ok: update });
    await p.settle();
    assert.doesNotMatch(await p.appText(), /Restart to update/);
    await p.click('[data-act="back"]');
    await p.untilText('Version 0.2.0 is ready.');
  }));

test('a failed check at start shows nothing; "Check for updates" on the settings screen: found, then up to date (which clears the banner), then a failure', () =>
  env.withPage(
    signedInTable({
      'plugin:updater|check': [{ err: 'network down' }, { ok: update }, { ok: null }, { err: 'manifest: 404' }],
    }),
    async (p) => {
      await p.untilCalls('plugin:updater|check', 1);
      await p.untilText('Record a call');
      assert.doesNotMatch(await p.appText(), /ready/);
      assert.deepEqual(p.alerts, []);
      await p.click('[data-act="settings"]');
      await p.click('[data-act="check-update"]');
      await p.until(() => document.querySelector('[data-act="check-update"]').textContent !== 'Check for updates', null);
      assert.equal(await p.page.textContent('[data-act="check-update"]'), 'Update 0.2.0 ready — go back to install');
      await p.click('[data-act="back"]');
      await p.untilText('Version 0.2.0 is ready.');
      await p.click('[data-act="settings"]');
      await p.click('[data-act="check-update"]');
      await p.until(() => document.querySelector('[data-act="check-update"]').textContent === 'You have the latest version.', null);
      await p.click('[data-act="check-update"]');
      await p.untilAlerts(1);
      assert.deepEqual(p.alerts, ['manifest: 404']);
      assert.equal(await p.page.textContent('[data-act="check-update"]'), 'You have the latest version.');
      await p.click('[data-act="back"]');
      await p.untilText('Record a call');
      assert.doesNotMatch(await p.appText(), /ready/);
      // Without an update "install-update" does nothing (the control is gone anyway).
      assert.deepEqual(await p.callsOf('plugin:updater|download_and_install'), []);
    },
  ));
