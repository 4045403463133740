// The page and the test host together in Chromium: the page loads from the embedded assets,
// commands go out and come back (errors included), the host's events reach the page, the
// host refuses a request without its token, and it shuts down cleanly on SIGTERM.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';
import type { Page } from 'playwright-core';
import { BridgeClient, launchChromium, startTestHost, type Browser, type TestHost } from './harness.js';

const WAIT = { timeout: 20_000 }; // a hang guard, not a speed requirement

let host: TestHost;
let browser: Browser;
let page: Page;
const pageProblems: string[] = [];

before(async () => {
  host = await startTestHost();
  browser = await launchChromium();
  page = await browser.context.newPage();
  page.on('pageerror', (e) => pageProblems.push(`page error: ${e.message}`));
  page.on('console', (m) => {
    if (m.type() === 'error') pageProblems.push(`console: ${m.text()}`);
  });
});

after(async () => {
  await browser?.close();
  host?.cleanup();
});

test('the page loads and answers its first command', async () => {
  await page.goto(host.url);
  await page.waitForFunction(() => document.querySelector('#bridge-status')?.textContent === 'ready', null, WAIT);
  assert.equal(await page.textContent('#initial-cwd'), 'null');
  assert.equal(await page.textContent('#app-version'), '2.2.1');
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
    await client.call('test:emit', { label: 'main', event: 'test-ping', payload: { n: 1 } });
  } finally {
    client.close();
  }
  await page.waitForFunction(() => document.querySelector('#events')?.textContent?.includes('{"n":1}'), null, WAIT);
  assert.deepEqual(await page.locator('#events li').allTextContents(), ['{"n":1}']);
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
  assert.deepEqual(pageProblems, []);
});

test('the host exits 0 on SIGTERM', { timeout: 30_000 }, async () => {
  const code = await host.stop();
  assert.equal(code, 0, `exit ${code}\n${host.stderr()}`);
});
