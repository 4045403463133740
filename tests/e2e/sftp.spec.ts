// The file manager window in Chromium against the test host and a real sshd on 127.0.0.1: it
// opens from a saved server's Files button, lists both homes, uploads a folder, downloads a
// file, drops files from the file manager, renames, deletes and trashes, and each step is
// checked on both file systems. A listing that carries a hostile name (forged in flight) is
// shown, and downloading it writes nothing outside the local folder. Closing the window ends
// its session.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { chownSync, existsSync, mkdirSync, mkdtempSync, readdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { after, before, test } from 'node:test';
import type { Page } from 'playwright-core';
import { BridgeClient, launchChromium, startTestHost, type Browser, type TestHost } from './harness.js';
import { eventually, openMain, WAIT } from './page.js';
import { startKeyring, TEST_PASSWORD, TEST_USER, TestSshd, testUserExists, type Keyring } from './services.js';

const skip = testUserExists() ? false : `no account ${TEST_USER} (scripts/test-users.sh makes it, as root)`;
const SERVER_ID = 'e2e-files';
const SERVER_NAME = 'Files box';

let sshd: TestSshd;
let keyring: Keyring;
let host: TestHost;
let browser: Browser;
let client: BridgeClient;
let main: Page;
let sftp: Page;
let problems: string[];
let remoteDir: string; // a scratch folder in the test account's home
let localHome: string;
let sessionId: string;

// The hostile listing: the folder of this name is listed with one more, forged entry.
const HOSTILE_DIR = 'hostile';
const HOSTILE_NAME = '../escape.txt';

function accountIds(): { uid: number; gid: number } {
  const uid = Number(execFileSync('id', ['-u', TEST_USER], { encoding: 'utf8' }).trim());
  const gid = Number(execFileSync('id', ['-g', TEST_USER], { encoding: 'utf8' }).trim());
  return { uid, gid };
}

// Files the account owns, as the server side would have made them.
function remoteFile(path: string, text: string): void {
  const { uid, gid } = accountIds();
  mkdirSync(dirname(path), { recursive: true });
  writeFileSync(path, text);
  chownSync(path, uid, gid);
  chownSync(dirname(path), uid, gid);
}

before(async () => {
  if (skip) return;
  sshd = await TestSshd.start();
  keyring = await startKeyring();
  const { uid, gid } = accountIds();
  const home = execFileSync('getent', ['passwd', TEST_USER], { encoding: 'utf8' }).split(':')[5];
  remoteDir = mkdtempSync(join(home, 'e2e-sftp-'));
  chownSync(remoteDir, uid, gid);
  remoteFile(join(remoteDir, 'remote.txt'), 'from the server\n');
  remoteFile(join(remoteDir, HOSTILE_DIR, 'ok.txt'), 'plain\n');
  // What a download of the forged name would fetch, were it ever sent.
  remoteFile(join(remoteDir, 'escape.txt'), 'must not arrive\n');

  const config = sshd.serversToml(SERVER_ID, SERVER_NAME);
  host = await startTestHost({
    env: keyring.env,
    files: {
      'config/Parlowen/servers.toml': config,
      'upload-me/one.txt': 'one\n',
      'upload-me/sub/two.txt': 'two\n',
      'dropped.txt': 'dropped\n',
      'old.txt': 'to the trash\n',
    },
  });
  localHome = host.home;
  browser = await launchChromium();
  client = await BridgeClient.connect(host, 'test');
  await client.call('set_secret', { serverId: SERVER_ID, secret: TEST_PASSWORD });
  ({ page: main, problems } = await openMain(browser, host, 'en'));
});

after(async () => {
  client?.close();
  await browser?.close();
  host?.cleanup();
  await keyring?.stop();
  await sshd?.stop();
  if (remoteDir) rmSync(remoteDir, { recursive: true, force: true });
});

const pane = (which: 'local' | 'remote') => `[data-pane="${which}"]`;
const row = (which: 'local' | 'remote', name: string) => `${pane(which)} .sftp-row[data-name="${name}"]`;
const status = () => sftp.textContent('.sftp-status-text');

async function waitForStatus(text: string | RegExp): Promise<void> {
  try {
    await sftp.waitForFunction(
      ([want, isRe]) => {
        const t = document.querySelector('.sftp-status-text')?.textContent ?? '';
        return isRe ? new RegExp(want).test(t) : t === want;
      },
      [text instanceof RegExp ? text.source : text, text instanceof RegExp] as const,
      WAIT,
    );
  } catch (e) {
    throw new Error(`status never became ${text}; it is ${JSON.stringify(await status())}\n${e}`);
  }
}

// Types a folder into the pane's path field.
async function goTo(which: 'local' | 'remote', path: string): Promise<void> {
  await sftp.click(`${pane(which)} .sftp-path`);
  await sftp.fill(`${pane(which)} .sftp-path-input`, path);
  await sftp.press(`${pane(which)} .sftp-path-input`, 'Enter');
  await sftp.waitForFunction(
    ([sel, want]) => document.querySelector(sel)?.getAttribute('title') === want,
    [`${pane(which)} .sftp-path`, path] as const,
    WAIT,
  );
}

test('the Files button of a saved server opens its window, which lists both homes', { skip }, async () => {
  await main.hover(`[data-server-id="${SERVER_ID}"]`);
  await main.click(`[data-server-id="${SERVER_ID}"] [data-tool="files"]`);
  await eventually('the SFTP window', async () => {
    const windows = (await client.call('test:windows')) as { label: string; title: string }[];
    return windows.some((w) => w.label === `sftp-${SERVER_ID}` && w.title === `${SERVER_NAME} — SFTP`);
  });
  // The host would load the page into that window; here Chromium does.
  sftp = await browser.context.newPage();
  sftp.on('pageerror', (e) => problems.push(`sftp page error: ${e.message}`));
  sftp.on('console', (m) => {
    if (m.type() === 'error') problems.push(`sftp console: ${m.text()}`);
  });
  // Every listing of the hostile folder gains a forged entry on its way to the page.
  const hostilePath = join(remoteDir, HOSTILE_DIR);
  await sftp.routeWebSocket(/\/bridge\?/, (ws) => {
    const server = ws.connectToServer();
    const lists = new Set<number>();
    ws.onMessage((m) => {
      const msg = JSON.parse(String(m)) as { id?: number; cmd?: string; args?: { path?: string } };
      if (msg.cmd === 'sftp_list' && msg.args?.path === hostilePath && typeof msg.id === 'number') lists.add(msg.id);
      server.send(m);
    });
    server.onMessage((m) => {
      const msg = JSON.parse(String(m)) as { id?: number; ok?: unknown };
      if (typeof msg.id === 'number' && lists.delete(msg.id) && Array.isArray(msg.ok)) {
        msg.ok.push({ name: HOSTILE_NAME, path: `${hostilePath}/${HOSTILE_NAME}`, isDir: false, size: 16, mtime: 0 });
        ws.send(JSON.stringify(msg));
        return;
      }
      ws.send(m);
    });
  });
  await sftp.addInitScript(() => localStorage.setItem('parlowen.locale', 'en'));
  await sftp.goto(`${host.origin}/index.html?sftp=${SERVER_ID}&token=${encodeURIComponent(host.token)}`);
  await sftp.waitForSelector('.sftp-window', WAIT);
  await waitForStatus(/^\d+ items$/);
  assert.equal(await sftp.textContent(`${pane('remote')} .sftp-server-name`), ` · ${SERVER_NAME}`);
  assert.equal(await sftp.getAttribute(`${pane('local')} .sftp-path`, 'title'), localHome);
  await sftp.waitForSelector(row('local', 'upload-me'), WAIT);
  // One tree on Linux: no drive selector.
  assert.equal(await sftp.locator('.sftp-drive').count(), 0);
  sessionId = await sftp.evaluate(() => (window as unknown as { __parlowenSftp: { getState(): { sessionId: string } } }).__parlowenSftp.getState().sessionId);

  await goTo('remote', remoteDir);
  await sftp.waitForSelector(row('remote', 'remote.txt'), WAIT);
});

test('a folder goes up with the selection bar, a file comes down with a double-click', { skip }, async () => {
  await sftp.click(row('local', 'upload-me'));
  await sftp.click(`${pane('local')} [data-action="transferSelection"]`);
  await waitForStatus('✔ uploaded 1 file(s)');
  assert.equal(readFileSync(join(remoteDir, 'upload-me', 'one.txt'), 'utf8'), 'one\n');
  assert.equal(readFileSync(join(remoteDir, 'upload-me', 'sub', 'two.txt'), 'utf8'), 'two\n');
  await sftp.waitForSelector(row('remote', 'upload-me'), WAIT);

  await sftp.dblclick(row('remote', 'remote.txt'));
  await waitForStatus('✔ downloaded 1 file(s)');
  assert.equal(readFileSync(join(localHome, 'remote.txt'), 'utf8'), 'from the server\n');
  await sftp.waitForSelector(row('local', 'remote.txt'), WAIT);

  // The log holds one finished row per file, uploads and the download.
  await sftp.click('[data-action="toggleLog"]');
  const states = await sftp.$$eval('.sftp-log-row', (rows) => rows.map((r) => `${r.querySelector('.sftp-log-name')!.textContent}:${r.getAttribute('data-status')}`));
  assert.deepEqual(states.sort(), ['one.txt:ok', 'remote.txt:ok', 'two.txt:ok']);
});

test('files dropped from the file manager ask before replacing, then upload', { skip }, async () => {
  await client.call('test:clear_recorded');
  await client.call('test:set', { key: 'dialog.confirm', value: false });
  const drop = (paths: string[]) => client.call('test:drop', { label: `sftp-${SERVER_ID}`, paths });
  // remote.txt is there already: one question, and No sends nothing.
  writeFileSync(join(localHome, 'remote.txt'), 'changed locally\n');
  await drop([join(localHome, 'remote.txt'), join(localHome, 'dropped.txt')]);
  await eventually('the overwrite question', async () =>
    ((await client.call('test:recorded')) as { op: string }[]).some((r) => r.op === 'dialog|confirm'),
  );
  const asked = ((await client.call('test:recorded')) as { op: string; label: string; args: { message: string } }[]).filter(
    (r) => r.op === 'dialog|confirm',
  );
  assert.deepEqual(asked.map((r) => [r.label, r.args.message]), [[`sftp-${SERVER_ID}`, '"remote.txt" already exists. Overwrite?']]);
  await sftp.waitForFunction(() => !document.querySelector('.sftp-log-toggle.busy'), null, WAIT);
  assert.equal(existsSync(join(remoteDir, 'dropped.txt')), false);
  assert.equal(readFileSync(join(remoteDir, 'remote.txt'), 'utf8'), 'from the server\n');

  await client.call('test:set', { key: 'dialog.confirm', value: true });
  await drop([join(localHome, 'remote.txt'), join(localHome, 'dropped.txt')]);
  await waitForStatus('✔ uploaded 2 file(s)');
  assert.equal(readFileSync(join(remoteDir, 'remote.txt'), 'utf8'), 'changed locally\n');
  assert.equal(readFileSync(join(remoteDir, 'dropped.txt'), 'utf8'), 'dropped\n');
});

test('a remote entry is renamed in place and deleted with the Delete key', { skip }, async () => {
  await sftp.click(row('remote', 'dropped.txt'), { button: 'right' });
  await sftp.click('.sftp-menu [data-item="rename"]');
  await sftp.fill(`${row('remote', 'dropped.txt')} .sftp-rename`, 'renamed.txt');
  await sftp.press(`${row('remote', 'dropped.txt')} .sftp-rename`, 'Enter');
  await sftp.waitForSelector(row('remote', 'renamed.txt'), WAIT);
  assert.deepEqual([existsSync(join(remoteDir, 'dropped.txt')), existsSync(join(remoteDir, 'renamed.txt'))], [false, true]);

  await sftp.click(row('remote', 'renamed.txt'));
  await sftp.keyboard.press('Delete');
  await sftp.waitForSelector(row('remote', 'renamed.txt'), { state: 'detached', ...WAIT });
  assert.equal(existsSync(join(remoteDir, 'renamed.txt')), false);
});

test('a new remote folder, and a local file moved to the Trash', { skip }, async () => {
  await sftp.click(`${pane('remote')} [data-action="newFolder"]`);
  await sftp.fill(`${pane('remote')} .sftp-newfolder input`, ' made-here ');
  await sftp.press(`${pane('remote')} .sftp-newfolder input`, 'Enter');
  await sftp.waitForSelector(row('remote', 'made-here'), WAIT);
  assert.ok(existsSync(join(remoteDir, 'made-here')));

  await sftp.click(row('local', 'old.txt'));
  await sftp.keyboard.press('Delete');
  await waitForStatus('moved 1 item(s) to the Trash');
  assert.equal(existsSync(join(localHome, 'old.txt')), false);
  assert.ok(readdirSync(join(localHome, 'data', 'Trash', 'files')).includes('old.txt'));
});

test('a hostile name from the server is listed but never downloaded', { skip }, async () => {
  await goTo('remote', join(remoteDir, HOSTILE_DIR));
  await sftp.waitForSelector(`${pane('remote')} .sftp-row[data-name="${HOSTILE_NAME}"]`, WAIT);
  await sftp.click(`${pane('remote')} .sftp-list`);
  await sftp.keyboard.press('Control+A');
  await sftp.click(`${pane('remote')} [data-action="transferSelection"]`);
  await waitForStatus(`error: refused a name from the server: "${HOSTILE_NAME}" is not a plain file name`);
  // The plain file of the batch still came down; nothing landed beside the local folder.
  assert.equal(readFileSync(join(localHome, 'ok.txt'), 'utf8'), 'plain\n');
  assert.equal(existsSync(join(dirname(localHome), 'escape.txt')), false);
});

test('closing the window ends its session', { skip }, async () => {
  await client.call('test:close_request', { label: `sftp-${SERVER_ID}` });
  await eventually('the window to go', async () => {
    const windows = (await client.call('test:windows')) as { label: string; destroyed: boolean }[];
    return windows.some((w) => w.label === `sftp-${SERVER_ID}` && w.destroyed);
  });
  await assert.rejects(client.call('sftp_list', { id: sessionId, path: '/' }), (e) => e === 'no such sftp session');
});

test('the pages reported no errors', { skip }, () => {
  assert.deepEqual(problems, []);
});
