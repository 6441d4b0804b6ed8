import assert from 'node:assert/strict';
import { test } from 'node:test';
import { errorText } from '../../src/app.js';

test('errorText: a text as it is, an error its message, anything else as JSON', () => {
  const cycle = {};
  cycle.self = cycle;
  const cases = [
    ['Sign in first.', 'Sign in first.'],
    ['', ''],
    [new Error('boom'), 'boom'],
    [new TypeError('bad type'), 'bad type'],
    [{ code: 7, message: 'not an Error' }, '{"code":7,"message":"not an Error"}'],
    [null, 'null'],
    [42, '42'],
    [['a'], '["a"]'],
    [undefined, 'undefined'],
    [cycle, '[object Object]'],
  ];
  for (const [failure, want] of cases) assert.equal(errorText(failure), want);
});
