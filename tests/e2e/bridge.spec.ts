// The page and the test host together in Chromium: the page loads from the embedded assets,
// commands go out and come back (errors included), the host's events reach the page, the
// host refuses a request without its token, and it shuts down cleanly on SIGTERM.
import assert from 'node:assert/strict';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { basename, join } from 'node:path';
import { after, before, test } from 'node:test';
import type { Page } from 'playwright-core';
import { BridgeClient, launchChromium, startTestHost, type Browser, type TestHost } from './harness.js';
import { openMain, WAIT } from './page.js';

let host: TestHost;
let browser: Browser;
let page: Page;
let problems: string[];
const launchDir = mkdtempSync(join(tmpdir(), 'parlowen-e2e-launch-'));

before(async () => {
  host = await startTestHost({ args: ['--cwd', launchDir], env: { SHELL: '/bin/sh' } });
  browser = await launchChromium();
});

after(async () => {
  await browser?.close();
  host?.cleanup();
  rmSync(launchDir, { recursive: true, force: true });
});

const tabTitles = () => page.locator('.tab .tab-title').allTextContents();

test('the page loads and answers its first commands', async () => {
  ({ page, problems } = await openMain(browser, host));
  // The launch folder came back from take_initial_cwd and opened as the one tab.
  await page.waitForFunction((t) => document.querySelector('.tab .tab-title')?.textContent === t, basename(launchDir), WAIT);
  assert.deepEqual(await tabTitles(), [basename(launchDir)]);
  const version = await page.evaluate(() =>
    (window as unknown as { __parlowenBridge: { invoke: (c: string, a: object) => Promise<unknown> } }).__parlowenBridge.invoke(
      'plugin:app|version',
      {},
    ),
  );
  assert.equal(version, '2.2.1');
  assert.equal(await page.title(), 'Parlowen');
  // The default background is there from the document itself, before any theme runs.
  const bg = await page.evaluate(() => getComputedStyle(document.documentElement).backgroundColor);
  assert.equal(bg, 'rgb(9, 11, 17)');
});

test('an unknown command is rejected with its text', async () => {
  const err = await page.evaluate(async () => {
    const bridge = (window as unknown as { __parlowenBridge: { invoke: (c: string, a: object) => Promise<unknown> } })
      .__parlowenBridge;
    try {
      await bridge.invoke('no_such_command', {});
      return 'resolved';
    } catch (e) {
      return e;
    }
  });
  assert.equal(err, 'Command no_such_command not found');
});

test("the host's events reach the page", async () => {
  const client = await BridgeClient.connect(host, 'test');
  try {
    await client.call('test:emit', { label: 'main', event: 'open-cwd', payload: '/srv/www' });
  } finally {
    client.close();
  }
  await page.waitForFunction(() => document.querySelectorAll('.tab').length === 2, null, WAIT);
  assert.deepEqual(await tabTitles(), [basename(launchDir), 'www']);
});

test('HTTP without the token is refused', async () => {
  for (const path of ['/', '/index.html']) {
    const res = await fetch(`${host.origin}${path}`);
    assert.equal(res.status, 403, `GET ${path}`);
  }
  const wrong = await fetch(`${host.origin}/?token=not-the-token`);
  assert.equal(wrong.status, 403, 'GET with a wrong token');
});

test('the page reported no errors', () => {
  assert.deepEqual(problems, []);
});

test('the host exits 0 on SIGTERM', { timeout: 30_000 }, async () => {
  const code = await host.stop();
  assert.equal(code, 0, `exit ${code}\n${host.stderr()}`);
});
