// Shared set-up of the browser test files: one server and one browser per file.
import assert from 'node:assert/strict';
import { after, before } from 'node:test';
import { startServer, launchBrowser, openPage } from './harness.mjs';

export function useBrowser() {
  const env = {};
  before(async () => {
    env.server = await startServer();
    env.browser = await launchBrowser();
  });
  after(async () => {
    await env.browser?.close();
    await env.server?.close();
  });
  // Opens the page, runs body(p), checks the page raised no error, closes it.
  env.withPage = async (table, body, options) => {
    const p = await openPage(env.browser, env.server, table, options);
    try {
      await body(p);
      assert.deepEqual([...(await p.errors()), ...p.consoleErrors], [], 'page errors');
    } finally {
      await p.close();
    }
  };
  return env;
}
