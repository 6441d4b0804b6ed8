import assert from 'node:assert/strict';
import { test } from 'node:test';
import { useBrowser } from './common.mjs';
import { signedInTable, meetingRecord, stateReply } from './harness.mjs';

const env = useBrowser();

const LIGHT = {
  '--bg': '#fbfaf7', '--fg': '#1d1b16', '--muted': '#6e6a60', '--line': '#e7e3da', '--card': '#fff',
  '--accent': '#1f3a5f', '--on-accent': '#fff', '--rec': '#c8372d', '--ok': '#2f7a4f', '--warn': '#b26b00',
};
const DARK = {
  ...LIGHT,
  '--bg': '#17161a', '--fg': '#ece9e2', '--muted': '#9d998f', '--line': '#2c2a30', '--card': '#201f24',
  '--accent': '#8fb3e0', '--on-accent': '#10233a',
};

const rgb = (hex) => {
  const h = hex.length === 4 ? hex.slice(1).split('').map((c) => c + c).join('') : hex.slice(1);
  return `rgb(${parseInt(h.slice(0, 2), 16)}, ${parseInt(h.slice(2, 4), 16)}, ${parseInt(h.slice(4, 6), 16)})`;
};

const looks = (p) =>
  p.page.evaluate(() => {
    const css = (sel, prop) => getComputedStyle(document.querySelector(sel))[prop];
    const root = getComputedStyle(document.documentElement);
    const tokens = {};
    for (const t of ['--bg', '--fg', '--muted', '--line', '--card', '--accent', '--on-accent', '--rec', '--ok', '--warn']) {
      tokens[t] = root.getPropertyValue(t).trim();
    }
    return {
      tokens,
      font: [root.fontSize, root.lineHeight, root.colorScheme],
      body: [css('body', 'backgroundColor'), css('body', 'color'), css('body', 'margin')],
      main: css('main', 'padding'),
      big: [css('.primary.big', 'backgroundColor'), css('.primary.big', 'color'), css('.primary.big', 'fontWeight'), css('.primary.big', 'width')],
      logoSpan: css('.logo span', 'color'),
      sentPill: [css('.pill.sent', 'color'), css('.pill.sent', 'backgroundColor')],
      failedPill: css('.pill.failed', 'color'),
      link: css('footer button.link', 'color'),
      boxSizing: css('footer button', 'boxSizing'),
    };
  });

for (const [scheme, tokens] of [['light', LIGHT], ['dark', DARK]]) {
  test(`the ${scheme} colour tokens reach the screens`, () =>
    env.withPage(
      signedInTable({ list_meetings: { ok: [meetingRecord(), meetingRecord({ id: 'f', status: 'failed' })] } }),
      async (p) => {
        await p.untilText('Record a call');
        const l = await looks(p);
        assert.deepEqual(l.tokens, tokens);
        assert.deepEqual(l.font, ['14px', `${14 * 1.45}px`, 'light dark']);
        assert.deepEqual(l.body, [rgb(tokens['--bg']), rgb(tokens['--fg']), '0px']);
        assert.equal(l.main, '16px 18px 28px');
        assert.deepEqual(l.big, [rgb('#c8372d'), rgb('#fff'), '600', `${460 - 36}px`]);
        assert.equal(l.logoSpan, rgb('#c8372d'));
        assert.equal(l.sentPill[0], rgb('#2f7a4f'));
        assert.match(l.sentPill[1], /^(color\(srgb 0\.18\d* 0\.47\d* 0\.30\d* \/ 0\.18\)|rgba\(47, 122, 79, 0\.18\))$/);
        assert.equal(l.failedPill, rgb('#c8372d'));
        assert.equal(l.link, rgb(tokens['--accent']));
        assert.equal(l.boxSizing, 'border-box');
      },
      { colorScheme: scheme },
    ));
}

test('the recording screen: meters fill by inline width, the Stop button inverts the colours', () =>
  env.withPage(
    signedInTable({
      get_state: { ok: stateReply({ recording: { id: 'r', title: 'Call', startedAt: '2026-10-08T14:00:00Z', mode: 'private' } }) },
      levels: { ok: { mic: 1, system: 0.001 } },
    }),
    async (p) => {
      await p.untilText('■ Stop');
      const m = await p.page.evaluate(() => {
        const [mic, sys] = [...document.querySelectorAll('.meter')].map((meter) => [
          meter.getBoundingClientRect().width,
          meter.querySelector('i').getBoundingClientRect().width,
        ]);
        const stop = getComputedStyle(document.querySelector('.primary.stop'));
        return { mic, sys, stop: [stop.backgroundColor, stop.color, stop.padding] };
      });
      assert.equal(m.mic[1], m.mic[0]);
      assert.equal(m.sys[1], 0);
      assert.ok(m.mic[0] > 0 && m.mic[0] <= 320);
      assert.deepEqual(m.stop, [rgb('#1d1b16'), rgb('#fbfaf7'), '12px 28px']);
    },
  ));
