// SSH panes in Chromium against the test host and a real sshd on 127.0.0.1, with a real
// Secret Service for the saved password: a saved server asks for its password before it
// connects and saves it; a dropped connection reconnects by itself; a changed host key stops
// with its card until the user re-trusts it; a quick connection with a wrong password asks
// again in its pane.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';
import type { Page } from 'playwright-core';
import type { BridgeClient } from './harness.js';
import { App, eventually, panes, paneText, typeLine, WAIT, waitForPaneStatus, waitForPaneText, type PaneView } from './page.js';
import { startKeyring, TEST_PASSWORD, TEST_USER, TestSshd, testUserExists, type Keyring } from './services.js';

const skip = testUserExists() ? false : `no account ${TEST_USER} (scripts/test-users.sh makes it, as root)`;
const SERVER_ID = 'e2e-sshd';

let sshd: TestSshd;
let keyring: Keyring;
let app: App;
let client: BridgeClient;
let page: Page;
let problems: string[];
let saved: PaneView;

before(async () => {
  if (skip) return;
  sshd = await TestSshd.start();
  keyring = await startKeyring();
  const config = sshd.serversToml(SERVER_ID, SERVER_ID);
  app = await App.start({ env: keyring.env, files: { 'config/Parlowen/servers.toml': config }, locale: 'en' });
  ({ client, page, problems } = app);
});

after(async () => {
  await app?.close();
  await keyring?.stop();
  await sshd?.stop();
});

const card = (paneId: string) => `[data-pane-id="${paneId}"] .reconnect-card`;
const sessionOf = async (paneId: string) => (await panes(page)).find((p) => p.paneId === paneId)?.sessionId;

// The prompt that a connection without a stored password opens before its tab.
async function answerPrompt(title: string, password: string, save?: boolean): Promise<void> {
  await page.waitForSelector('.password-prompt', WAIT);
  assert.equal(await page.textContent('.password-prompt .modal-title'), title);
  assert.equal(await page.textContent('.password-prompt .prompt-target'), `${TEST_USER}@${sshd.host}:${sshd.port}`);
  // Only a saved server may keep its password.
  assert.equal(await page.isVisible('.password-prompt input[type="checkbox"]'), save !== undefined);
  await page.fill('.password-prompt input[type="password"]', password);
  if (save) await page.check('.password-prompt input[type="checkbox"]');
  await page.click('.password-prompt .btn-primary');
  await page.waitForSelector('.password-prompt', { ...WAIT, state: 'detached' });
}

async function answerPasswordCard(paneId: string, title: string, password: string, save = false): Promise<void> {
  await page.waitForSelector(`${card(paneId)}.pw-card`, WAIT);
  assert.equal(await page.textContent(`${card(paneId)} .card-title`), title);
  assert.equal(await page.textContent(`${card(paneId)} .card-target`), `${TEST_USER}@${sshd.host}:${sshd.port}`);
  await page.fill(`${card(paneId)} input[type="password"]`, password);
  if (save) await page.check(`${card(paneId)} input[type="checkbox"]`);
  await page.click(`${card(paneId)} .btn-primary`);
}

// Waits for the account's prompt, then proves the session answers.
async function proveShell(paneId: string, n: number): Promise<void> {
  await waitForPaneStatus(page, paneId, 'connected');
  await waitForPaneText(page, paneId, `${TEST_USER}@`);
  await typeLine(page, paneId, `echo ssh-$((${n}*2))`);
  await waitForPaneText(page, paneId, `ssh-${n * 2}`);
}

test('a saved server asks for its password, saves it and connects', { skip }, async () => {
  await page.click(`.srow[data-server-id="${SERVER_ID}"]`);
  await answerPrompt(SERVER_ID, TEST_PASSWORD, true);
  await page.waitForSelector('.pane-box', WAIT);
  [saved] = await panes(page);
  assert.equal(saved.kind, 'ssh');
  await proveShell(saved.paneId, 21);
  await page.waitForSelector(`.srow[data-server-id="${SERVER_ID}"] .state-glyph.connected`, WAIT);
  // The key was met for the first time: it is pinned and named in a toast.
  await page.waitForFunction((fp) => document.querySelector('.toast-text')?.textContent?.includes(fp), sshd.fingerprint(), WAIT);
  assert.match((await page.textContent('.toast-text'))!, /^🔑 First connection to 127\.0\.0\.1 — host key fingerprint: SHA256:/);
  assert.equal(await client.call('has_secret', { serverId: SERVER_ID }), true);
  assert.equal((await page.textContent('.sb-host'))?.trim(), `${TEST_USER}@${sshd.host}`);
});

test('a dropped connection reconnects by itself', { skip }, async () => {
  const before = await sessionOf(saved.paneId);
  assert.ok(sshd.killSessions() > 0, 'no session process to kill');
  await waitForPaneText(page, saved.paneId, 'Reconnect attempt 1');
  await eventually('a new session', async () => {
    const now = await sessionOf(saved.paneId);
    return now !== undefined && now !== before;
  });
  await proveShell(saved.paneId, 33);
});

test('a changed host key stops at its card until the key is trusted again', { skip }, async () => {
  await client.call('test:set', { key: 'dialog.confirm', value: false });
  await client.call('test:clear_recorded');
  await sshd.restartWithNewKey();
  const fresh = sshd.fingerprint();

  // The reconnection meets the new key: it stops, warns in red and asks (answered "no").
  await page.waitForSelector(card(saved.paneId), WAIT);
  await waitForPaneText(page, saved.paneId, '[WARNING] Host key changed');
  await waitForPaneText(page, saved.paneId, `New key offered by the server: ssh-ed25519 ${fresh}`);
  assert.equal(await page.textContent(`${card(saved.paneId)} .card-title`), 'Connection error');
  assert.equal(await page.textContent(`${card(saved.paneId)} .card-error`), 'host key changed');
  const asked = ((await client.call('test:recorded')) as { op: string; args: { message: string } }[]).filter(
    (r) => r.op === 'dialog|confirm',
  );
  assert.equal(asked.length, 1);
  assert.match(asked[0].args.message, /The host key for 127\.0\.0\.1 differs from the stored one/);

  // Reconnect, and this time trust the new key: it is forgotten, pinned anew, and the shell is back.
  await client.call('test:set', { key: 'dialog.confirm', value: true });
  await page.click(`${card(saved.paneId)} button`);
  await page.waitForFunction((fp) => document.querySelector('.toast-text')?.textContent?.includes(fp), fresh, WAIT);
  await proveShell(saved.paneId, 44);
});

test('a quick connection from the search box with a wrong password asks again', { skip }, async () => {
  await page.fill('.sidebar-search', `${TEST_USER}@${sshd.host}:${sshd.port}`);
  await page.click('.srow.adhoc');
  await answerPrompt(`${TEST_USER}@${sshd.host}`, 'not-the-password');
  await page.waitForFunction(() => document.querySelectorAll('.tab').length === 2, null, WAIT);
  const quick = (await panes(page)).find((p) => p.paneId !== saved.paneId)!;
  assert.equal(quick.title, `${TEST_USER}@${sshd.host}`);
  await answerPasswordCard(quick.paneId, 'Authentication failed — re-enter the password', TEST_PASSWORD);
  assert.match(await paneText(page, quick.paneId), /connection failed: authentication failed \(password\)/);
  await proveShell(quick.paneId, 55);
  // Nothing was saved for an unsaved server.
  assert.equal(await client.call('has_secret', { serverId: quick.serverId }), false);
});

test('the page reported no errors', { skip }, () => {
  assert.deepEqual(problems, []);
});
