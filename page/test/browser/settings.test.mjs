import assert from 'node:assert/strict';
import { test } from 'node:test';
import { useBrowser } from './common.mjs';
import { signedInTable, stateReply, SETTINGS, SIGNED_OUT } from './harness.mjs';

const env = useBrowser();

async function openSettings(p) {
  await p.untilText('Record a call');
  await p.click('[data-act="settings"]');
  await p.untilText('Model for private mode');
}

test('saving sends the whole settings record with the four fields changed and returns home', () =>
  env.withPage(signedInTable({ save_settings: { ok: null } }), async (p) => {
    await openSettings(p);
    assert.equal(await p.page.isChecked('input[name=mode][value=private]'), true);
    assert.equal(await p.page.inputValue('select[name=localModel]'), 'base.en');
    assert.equal(await p.page.isChecked('input[name=autoStart]'), true);
    assert.equal(await p.page.isChecked('input[name=keepAudio]'), false);
    assert.match(await p.appText(), /Tolvan Meet 0\.1\.1 · data in \/home\/ada\/\.local\/share\/com\.tolvan\.meet/);

    await p.page.check('input[name=mode][value=standard]');
    await p.page.selectOption('select[name=localModel]', 'large-v3-turbo');
    await p.page.uncheck('input[name=autoStart]');
    await p.page.check('input[name=keepAudio]');
    const statesBefore = (await p.callsOf('get_state')).length;
    await p.reply('get_state', { ok: stateReply({ settings: { ...SETTINGS, mode: 'standard' } }) });
    await p.click('text=Save');
    await p.untilText('Record a call');
    const [{ settings }] = await p.callsOf('save_settings');
    assert.deepEqual(Object.entries(settings), [
      ['mode', 'standard'],
      ['localModel', 'large-v3-turbo'],
      ['language', 'sv'],
      ['autoStart', false],
      ['leadMinutes', 3],
      ['keepAudio', true],
    ]);
    assert.equal((await p.callsOf('get_state')).length, statesBefore + 1);
    assert.match(await p.appText(), /Standard — audio is sent to Corvath's own transcription service, then deleted\./);
  }));

test('a stored model outside the choices is sent as the first choice; keys the page does not know go back as they came', () =>
  env.withPage(
    signedInTable({
      get_state: { ok: stateReply({ settings: { ...SETTINGS, localModel: 'custom.bin', futureKey: [1, 2] } }) },
      save_settings: { ok: null },
    }),
    async (p) => {
      await openSettings(p);
      assert.equal(await p.page.inputValue('select[name=localModel]'), 'tiny.en');
      await p.click('text=Save');
      await p.untilCalls('save_settings', 1);
      const [{ settings }] = await p.callsOf('save_settings');
      assert.deepEqual(settings, { ...SETTINGS, localModel: 'tiny.en', futureKey: [1, 2] });
    },
  ));

test('a failed save is shown and the screen stays as the user left it', () =>
  env.withPage(signedInTable({ save_settings: { err: 'Permission denied (os error 13)' } }), async (p) => {
    await openSettings(p);
    await p.page.check('input[name=keepAudio]');
    await p.click('text=Save');
    await p.untilAlerts(1);
    assert.deepEqual(p.alerts, ['Permission denied (os error 13)']);
    assert.equal(await p.page.isChecked('input[name=keepAudio]'), true);
    assert.match(await p.appText(), /Model for private mode/);
  }));

test('signing out reads the state again and shows the sign-in screen; a failure is shown', () =>
  env.withPage(signedInTable({ sign_out: [{ err: 'keyring locked' }, { ok: null }] }), async (p) => {
    await openSettings(p);
    await p.click('[data-act="sign-out"]');
    await p.untilAlerts(1);
    assert.deepEqual(p.alerts, ['keyring locked']);
    assert.match(await p.appText(), /Model for private mode/);
    await p.reply('get_state', { ok: SIGNED_OUT });
    await p.click('[data-act="sign-out"]');
    await p.untilText('Sign in with Zuno-ID');
    // The route went home: signing in again shows the home screen.
    await p.reply('get_state', { ok: stateReply() });
    await p.reply('sign_in', { ok: null });
    await p.click('[data-act="sign-in"]');
    await p.untilText('Record a call');
  }));

test('the join form and the Join button of a Corvath Meet event', () =>
  env.withPage(
    signedInTable({
      upcoming_events: {
        ok: [{ id: 'room', title: 'Planning', start: '2026-10-08T15:00:00Z', end: null, joinUrl: 'https://meet.corvath.example/m/plan-1', platform: 'corvath-meet', attendees: [] }],
      },
      join_corvath_meet: [{ ok: null }, { err: 'That is not a corvath-meet link or room id.' }],
    }),
    async (p) => {
      await p.untilText('Planning');
      await p.click('[data-act="join"]');
      await p.untilCalls('join_corvath_meet', 1);
      await p.page.fill('input[name=link]', '  not a room?x=1 ');
      await p.page.press('input[name=link]', 'Enter');
      await p.untilAlerts(1);
      assert.deepEqual(await p.callsOf('join_corvath_meet'), [
        { link: 'https://meet.corvath.example/m/plan-1' },
        { link: '  not a room?x=1 ' },
      ]);
      assert.deepEqual(p.alerts, ['That is not a corvath-meet link or room id.']);
      assert.equal(new URL(p.page.url()).search, '', 'the form does not navigate');
    },
  ));
