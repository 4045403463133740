// The encrypted export and its import in Chromium against the test host and a real Secret
// Service: everything is exported from the settings window to a .plex file, the profile is
// wiped (configuration, key file, host keys, and a new empty keyring), and the import, first with
// a wrong password, then the right one, brings back the servers, their passwords and the key
// file; the restored password signs in to a real sshd on 127.0.0.1 without a prompt.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { existsSync, mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, test } from 'node:test';
import type { Page } from 'playwright-core';
import type { BridgeClient, TestHost } from './harness.js';
import { App, panes, WAIT, waitForPaneStatus } from './page.js';
import { startKeyring, TEST_PASSWORD, TEST_USER, TestSshd, testUserExists, type Keyring } from './services.js';

const canSignIn = testUserExists();
const KEY_BYTES = '-----BEGIN OPENSSH PRIVATE KEY-----\nnot a real key, only bytes to carry\n-----END OPENSSH PRIVATE KEY-----\n';
const KNOWN_HOST = '10.0.0.9:22:ssh-ed25519 SHA256:e2eFingerprintOfTheKeyedServer';
// Used as typed: the blank at its end is part of it.
const MASTER = 'open sesame ';

let sshd: TestSshd | undefined;
let keyring: Keyring;
let app: App;
let host: TestHost;
let client: BridgeClient;
let page: Page;
let problems: string[] = [];
const outDir = mkdtempSync(join(tmpdir(), 'parlowen-e2e-bundle-'));
const bundle = join(outDir, 'backup.plex');
const ids: Record<string, string> = {};

before(async () => {
  if (canSignIn) sshd = await TestSshd.start();
  keyring = await startKeyring();
  app = await App.start({
    env: { ...keyring.env, SHELL: '/bin/sh' },
    files: { '.ssh/id_e2e': KEY_BYTES, 'config/Parlowen/known_hosts': `${KNOWN_HOST}\n` },
    locale: 'en',
    beforeOpen: async (c) => {
      const save = async (server: Record<string, unknown>, secret: string) => {
        const saved = (await c.call('save_server', { server })) as { id: string; name: string };
        await c.call('set_secret', { serverId: saved.id, secret });
        ids[saved.name] = saved.id;
      };
      await save({ name: 'lab', host: '127.0.0.1', port: sshd?.port ?? 22, user: TEST_USER, auth: 'password' }, TEST_PASSWORD);
      await save({ name: 'keyed', host: '10.0.0.9', user: 'deploy', auth: 'key', keyRef: '~/.ssh/id_e2e' }, 'key phrase');
    },
  });
  ({ host, client, page, problems } = app);
});

after(async () => {
  await app?.close();
  await keyring?.stop();
  await sshd?.stop();
  rmSync(outDir, { recursive: true, force: true });
});

const toast = (text: string) => page.waitForFunction((want) => document.querySelector('.toast-text')?.textContent === want, text, WAIT);
const recorded = async (op: string) =>
  ((await client.call('test:recorded')) as { op: string; args: Record<string, unknown> }[]).filter((r) => r.op === op);

async function openTransfer(mode: 'export' | 'import'): Promise<void> {
  await page.keyboard.press('Control+Comma');
  await page.click('.settings-nav [data-section="about"]');
  await page.click(`.transfer-${mode}`);
  await page.waitForSelector(`.transfer-dialog.${mode} input[name="master"]:focus`, WAIT);
}

test('everything is exported to an encrypted file', async () => {
  await client.call('test:clear_recorded');
  await openTransfer('export');
  await page.fill('input[name="master"]', MASTER);
  await page.press('input[name="master"]', 'Enter'); // the first of two fields: nothing runs
  await page.fill('input[name="master2"]', MASTER.trim());
  await page.click('.transfer-run');
  await toast('Passwords do not match.');
  assert.deepEqual(await recorded('dialog|save'), []);

  await page.fill('input[name="master2"]', MASTER);
  await client.call('test:set', { key: 'dialog.save', value: null });
  await page.click('.transfer-run');
  await page.waitForFunction(() => !(document.querySelector('.transfer-run') as HTMLButtonElement).disabled, null, WAIT);
  const [asked] = await recorded('dialog|save');
  assert.deepEqual(asked.args, { defaultPath: 'parlowen-backup.plex', filters: [{ name: 'Parlowen bundle', extensions: ['plex'] }] });
  assert.equal(existsSync(bundle), false); // cancelled: nothing written, the dialog still open
  assert.equal(await page.isVisible('.transfer-dialog'), true);

  await client.call('test:set', { key: 'dialog.save', value: bundle });
  await page.press('input[name="master2"]', 'Enter');
  await toast('Exported — 2 servers, 2 passwords, 1 key files');
  await page.waitForSelector('.transfer-dialog', { ...WAIT, state: 'detached' });
  assert.equal(readFileSync(bundle).subarray(0, 5).toString('latin1'), 'PLEX1');
  assert.equal(readFileSync(bundle).includes(Buffer.from('key phrase')), false);
  await page.keyboard.press('Escape'); // then the window
  await page.waitForSelector('.settings-window', { ...WAIT, state: 'detached' });
});

test('after the profile is wiped, the import brings servers, passwords and key files back', async () => {
  // Wiped: the configuration, the key file and the host keys, and a keyring without secrets.
  const home = host.home;
  const before = await app.quit();
  await keyring.stop();
  assert.deepEqual(before, []);
  rmSync(join(home, 'config', 'Parlowen'), { recursive: true, force: true });
  rmSync(join(home, '.ssh'), { recursive: true, force: true });
  keyring = await startKeyring();
  await app.startAgain({ env: { ...keyring.env, SHELL: '/bin/sh' }, locale: 'en' });
  ({ host, client, page, problems } = app);
  assert.equal(await page.$$eval('.srow', (els) => els.length), 0);

  await client.call('test:set', { key: 'dialog.open', value: bundle });
  await openTransfer('import');
  await page.fill('input[name="master"]', MASTER.trim());
  await page.press('input[name="master"]', 'Enter');
  await toast('wrong master password (or corrupted file)');
  assert.equal(await page.isVisible('.transfer-dialog'), true);
  assert.equal(existsSync(join(home, 'config', 'Parlowen', 'keys')), false);

  await page.fill('input[name="master"]', MASTER);
  await page.click('.transfer-run');
  await toast('Imported — 2 added · 0 updated · 2 passwords restored');
  await page.waitForSelector('.transfer-dialog', { ...WAIT, state: 'detached' });
  await page.waitForSelector('.srow-name:text-is("lab")', WAIT);
  await page.waitForSelector('.srow-name:text-is("keyed")', WAIT);
  await page.keyboard.press('Escape'); // the settings window, once the dialog is gone
  await page.waitForSelector('.settings-window', { ...WAIT, state: 'detached' });

  const config = readFileSync(join(home, 'config', 'Parlowen', 'servers.toml'), 'utf8');
  assert.match(config, /keyRef = "keys\/id_e2e"/);
  assert.equal(readFileSync(join(home, 'config', 'Parlowen', 'keys', 'id_e2e'), 'utf8'), KEY_BYTES);
  assert.equal(readFileSync(join(home, 'config', 'Parlowen', 'known_hosts'), 'utf8'), `${KNOWN_HOST}\n`);
  const lookup = (id: string) =>
    execFileSync('secret-tool', ['lookup', 'service', 'Parlowen', 'user', id], {
      env: { ...process.env, ...keyring.env },
      encoding: 'utf8',
    });
  assert.equal(lookup(ids.keyed), 'key phrase');
  assert.equal(lookup(ids.lab), TEST_PASSWORD);
});

test('the restored password signs in without a prompt', { skip: canSignIn ? false : `no account ${TEST_USER}` }, async () => {
  await page.click('.srow:has(.srow-name:text-is("lab"))');
  await page.waitForFunction(() => document.querySelectorAll('.pane-box').length === 1, null, WAIT);
  assert.equal(await page.isVisible('.password-prompt'), false);
  const [pane] = await panes(page);
  await waitForPaneStatus(page, pane.paneId, 'connected');
});

test('the page reported no errors', () => {
  assert.deepEqual(problems, []);
});
