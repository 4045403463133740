// The file manager window in Chromium against the test host and a real sshd on 127.0.0.1: it
// opens from a saved server's Files button, lists both homes, uploads a folder, downloads a
// file, drops files from the file manager, renames, deletes and trashes, and each step is
// checked on both file systems; a no to a question leaves both files and says so. A listing that carries a hostile name (forged in flight) is
// shown, and downloading it writes nothing outside the local folder. Two names that read alike
// (one not UTF-8) are downloaded, edited, renamed and deleted each through its own row. At the
// window's smallest size the selection bar keeps its texts inside its buttons. Closing the
// window with a file open for editing asks first; closing ends its session, and a server whose
// host key changed is named readably.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { chownSync, existsSync, mkdirSync, mkdtempSync, readdirSync, readFileSync, rmSync, utimesSync, writeFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { after, before, test } from 'node:test';
import type { Page } from 'playwright-core';
import type { Browser, BridgeClient, TestHost } from './harness.js';
import { App, eventually, WAIT } from './page.js';
import { startKeyring, TEST_PASSWORD, TEST_USER, TestSshd, testUserExists, type Keyring } from './services.js';

const skip = testUserExists() ? false : `no account ${TEST_USER} (scripts/test-users.sh makes it, as root)`;
const SERVER_ID = 'e2e-files';
const SERVER_NAME = 'Files box';

let sshd: TestSshd;
let keyring: Keyring;
let app: App;
let host: TestHost;
let browser: Browser;
let client: BridgeClient;
let main: Page;
let sftp: Page;
let problems: string[];
let remoteDir: string; // a scratch folder in the test account's home
let localHome: string;
let sessionId: string;
let editedCopy: string; // the local copy of the file opened for editing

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
  app = await App.start({
    env: keyring.env,
    files: {
      'config/Parlowen/servers.toml': config,
      'upload-me/one.txt': 'one\n',
      'upload-me/sub/two.txt': 'two\n',
      'dropped.txt': 'dropped\n',
      'old.txt': 'to the trash\n',
    },
    locale: 'en',
    beforeOpen: async (c) => {
      await c.call('set_secret', { serverId: SERVER_ID, secret: TEST_PASSWORD });
    },
  });
  ({ host, browser, client, page: main, problems } = app);
  localHome = host.home;
});

after(async () => {
  await app?.close();
  await keyring?.stop();
  await sshd?.stop();
  if (remoteDir) rmSync(remoteDir, { recursive: true, force: true });
});

const pane = (which: 'local' | 'remote') => `[data-pane="${which}"]`;
const row = (which: 'local' | 'remote', name: string) => `${pane(which)} .sftp-row[data-name="${name}"]`;
const status = () => sftp.textContent('.sftp-status-text');

type Recorded = { op: string; label: string; args: { message?: string; path?: string } };
const confirmations = async () =>
  ((await client.call('test:recorded')) as Recorded[]).filter((r) => r.op === 'dialog|confirm').map((r) => [r.label, r.args.message]);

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
  // One folder, two files written.
  await waitForStatus('✔ uploaded 2 file(s)');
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
  // Not the earlier download's result, which would read as this one's.
  await waitForStatus('nothing was transferred');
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

// Renames a row in place: Enter, or leaving the field, commits.
async function renameRow(which: 'local' | 'remote', from: string, to: string, commit: 'Enter' | 'leave'): Promise<void> {
  await sftp.click(row(which, from), { button: 'right' });
  await sftp.click('.sftp-menu [data-item="rename"]');
  await sftp.fill(`${row(which, from)} .sftp-rename`, to);
  if (commit === 'Enter') await sftp.press(`${row(which, from)} .sftp-rename`, 'Enter');
  else await sftp.click('.sftp-status-text');
  await sftp.waitForSelector(`${pane(which)} .sftp-rename`, { state: 'detached', ...WAIT });
}

test('a rename onto a taken name asks first, in either pane: No keeps both files, Yes replaces', { skip }, async () => {
  writeFileSync(join(localHome, 'la.txt'), 'LA');
  writeFileSync(join(localHome, 'lb.txt'), 'LB precious');
  remoteFile(join(remoteDir, 'ra.txt'), 'RA');
  remoteFile(join(remoteDir, 'rb.txt'), 'RB precious');
  await sftp.click(`${pane('local')} [data-action="refresh"]`);
  await sftp.click(`${pane('remote')} [data-action="refresh"]`);
  await sftp.waitForSelector(row('local', 'lb.txt'), WAIT);
  await sftp.waitForSelector(row('remote', 'rb.txt'), WAIT);
  const cases = [
    { which: 'local', dir: localHome, from: 'la.txt', to: 'lb.txt', commit: 'leave' },
    { which: 'remote', dir: remoteDir, from: 'ra.txt', to: 'rb.txt', commit: 'Enter' },
  ] as const;
  for (const c of cases) {
    const question = [`sftp-${SERVER_ID}`, `"${c.to}" already exists. Overwrite?`];
    const content = (name: string) => (existsSync(join(c.dir, name)) ? readFileSync(join(c.dir, name), 'utf8') : null);
    const kept = [content(c.from), content(c.to)];
    await client.call('test:clear_recorded');
    await client.call('test:set', { key: 'dialog.confirm', value: false });
    await renameRow(c.which, c.from, c.to, c.commit);
    await eventually('the overwrite question', async () => (await confirmations()).length > 0);
    assert.deepEqual(await confirmations(), [question], c.which);
    assert.deepEqual([content(c.from), content(c.to)], kept, `${c.which}: No keeps both files`);

    await client.call('test:set', { key: 'dialog.confirm', value: true });
    await renameRow(c.which, c.from, c.to, c.commit);
    await sftp.waitForSelector(row(c.which, c.from), { state: 'detached', ...WAIT });
    assert.deepEqual([content(c.from), content(c.to)], [null, kept[0]], `${c.which}: Yes replaces`);
    assert.deepEqual(await confirmations(), [question, question], c.which);
  }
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

test('two names that read alike: every action reaches the row it was asked for', { skip }, async () => {
  const { uid, gid } = accountIds();
  const dir = join(remoteDir, 'alike');
  const shown = 'bad\uFFFD.txt';
  // "bad\xff.txt", a name that is not UTF-8, beside one that holds U+FFFD itself.
  const bad = Buffer.concat([Buffer.from(`${dir}/bad`), Buffer.from([0xff]), Buffer.from('.txt')]);
  const lookAlike = join(dir, shown);
  const writeBad = (text: string) => {
    writeFileSync(bad, text);
    chownSync(bad, uid, gid);
  };
  remoteFile(lookAlike, 'g'.repeat(31));
  writeBad('b'.repeat(23));
  const localDir = join(localHome, 'alike-here');
  mkdirSync(localDir);
  await client.call('test:set', { key: 'dialog.confirm', value: true });
  await goTo('local', localDir);
  await goTo('remote', dir);
  const rows = sftp.locator(row('remote', shown));
  const lookAlikeRow = rows.filter({ hasText: '31 B' });
  const rawRow = rows.filter({ hasNotText: '31 B' });
  await eventually('both rows', async () => (await rows.count()) === 2);

  // Both come down: the look-alike under its name, the other under a free one, and the window says so.
  await rawRow.click();
  await lookAlikeRow.click({ modifiers: ['Control'] });
  await sftp.click(`${pane('remote')} [data-action="transferSelection"]`);
  await waitForStatus(`✔ downloaded 2 file(s) · saved as "bad\uFFFD (2).txt": its name on the server is not valid UTF-8`);
  assert.equal(readFileSync(join(localDir, shown), 'utf8'), 'g'.repeat(31));
  assert.equal(readFileSync(join(localDir, 'bad\uFFFD (2).txt'), 'utf8'), 'b'.repeat(23));

  // Edited: the copy holds that file's content, and a save reaches that file alone.
  await client.call('test:clear_recorded');
  await rawRow.locator('[data-action="edit"]').click();
  await waitForStatus(`${shown} — opened in your editor · saving re-uploads automatically`);
  const opened = ((await client.call('test:recorded')) as { op: string; args: { path: string } }[]).find(
    (r) => r.op === 'opener|open_file',
  );
  assert.ok(opened, 'the copy was opened');
  editedCopy = opened.args.path;
  assert.equal(readFileSync(opened.args.path, 'utf8'), 'b'.repeat(23));
  writeFileSync(opened.args.path, 'edited\n');
  utimesSync(opened.args.path, new Date(), new Date(Date.now() + 60_000));
  await waitForStatus(`${shown} uploaded ✓`);
  assert.equal(readFileSync(bad, 'utf8'), 'edited\n');
  assert.equal(readFileSync(lookAlike, 'utf8'), 'g'.repeat(31));

  // Renamed.
  await rawRow.click({ button: 'right' });
  await sftp.click('.sftp-menu [data-item="rename"]');
  await sftp.fill(`${pane('remote')} .sftp-rename`, 'renamed.txt');
  await sftp.press(`${pane('remote')} .sftp-rename`, 'Enter');
  await sftp.waitForSelector(row('remote', 'renamed.txt'), WAIT);
  assert.equal(existsSync(bad), false);
  assert.equal(readFileSync(join(dir, 'renamed.txt'), 'utf8'), 'edited\n');
  assert.equal(readFileSync(lookAlike, 'utf8'), 'g'.repeat(31));

  // Deleted.
  writeBad('b'.repeat(23));
  await sftp.click(`${pane('remote')} [data-action="refresh"]`);
  await eventually('both rows again', async () => (await rows.count()) === 2);
  await rawRow.click();
  await sftp.keyboard.press('Delete');
  await eventually('one row left', async () => (await rows.count()) === 1);
  assert.equal(existsSync(bad), false);
  assert.equal(readFileSync(lookAlike, 'utf8'), 'g'.repeat(31));
});

test('a rename left as it was renames nothing, blanks at the ends and all', { skip }, async () => {
  const dir = join(remoteDir, 'alike');
  remoteFile(join(dir, ' lead'), 'lead\n');
  remoteFile(join(dir, 'trail '), 'trail\n');
  await sftp.click(`${pane('remote')} [data-action="refresh"]`);
  for (const name of [' lead', 'trail ']) {
    await sftp.click(row('remote', name), { button: 'right' });
    await sftp.click('.sftp-menu [data-item="rename"]');
    await sftp.press(`${row('remote', name)} .sftp-rename`, 'Enter');
    await sftp.waitForSelector(`${pane('remote')} .sftp-rename`, { state: 'detached', ...WAIT });
  }
  await sftp.click(`${pane('remote')} [data-action="refresh"]`);
  await waitForStatus(/^\d+ items$/);
  assert.deepEqual([' lead', 'trail ', 'lead', 'trail'].map((n) => existsSync(join(dir, n))), [true, true, false, false]);
});

test('at the smallest window size the selection bars keep their texts inside their buttons', { skip }, async () => {
  const before = sftp.viewportSize();
  await sftp.setViewportSize({ width: 640, height: 400 });
  try {
    for (const which of ['local', 'remote'] as const) {
      await sftp.click(`${pane(which)} .sftp-list`);
      await sftp.keyboard.press('Control+A');
      await sftp.waitForSelector(`${pane(which)} .sftp-selbar`, WAIT);
      const spilled = await sftp.$$eval(`${pane(which)} .sftp-selbar button`, (buttons) => {
        const pane = buttons[0].closest('.sftp-pane')!.getBoundingClientRect();
        return buttons.flatMap((b) => {
          const r = b.getBoundingClientRect();
          const inside =
            b.scrollWidth <= b.clientWidth && b.scrollHeight <= b.clientHeight && r.left >= pane.left && r.right <= pane.right;
          return inside ? [] : [`${b.textContent} (${b.scrollWidth}×${b.scrollHeight} in ${b.clientWidth}×${b.clientHeight})`];
        });
      });
      assert.deepEqual(spilled, [], `${which} pane`);
      await sftp.click(`${pane(which)} [data-action="clearSelection"]`);
    }
  } finally {
    if (before) await sftp.setViewportSize(before);
  }
});

test('closing the window with a file open for editing asks first; closing ends its session', { skip }, async () => {
  const label = `sftp-${SERVER_ID}`;
  const gone = async () =>
    ((await client.call('test:windows')) as { label: string; destroyed: boolean }[]).some((w) => w.label === label && w.destroyed);
  const question =
    '1 file(s) opened from this window are still open for editing. Once the window closes, saves made in the editor are ' +
    'no longer uploaded to the server. Close the window?';
  // The file edited above is still open: No keeps the window, its session and the copy.
  await client.call('test:clear_recorded');
  await client.call('test:set', { key: 'dialog.confirm', value: false });
  await client.call('test:close_request', { label });
  await eventually('the question', async () => (await confirmations()).length > 0);
  assert.deepEqual(await confirmations(), [[label, question]]);
  assert.equal(await gone(), false);
  assert.ok(Array.isArray(await client.call('sftp_list', { id: sessionId, path: '/' })), 'the session is still there');
  assert.ok(existsSync(editedCopy));

  // Yes: the window goes with its session, and the copy's folder with them.
  await client.call('test:set', { key: 'dialog.confirm', value: true });
  await client.call('test:close_request', { label });
  await eventually('the window to go', gone);
  assert.deepEqual(await confirmations(), [[label, question], [label, question]]);
  await assert.rejects(client.call('sftp_list', { id: sessionId, path: '/' }), (e) => e === 'no such sftp session');
  await eventually('the edit folder to go', async () => !existsSync(dirname(editedCopy)));
});

test('a changed host key is told readably, with where to trust the new one', { skip }, async () => {
  await sshd.restartWithNewKey();
  const again = await browser.context.newPage();
  await again.addInitScript(() => localStorage.setItem('parlowen.locale', 'en'));
  await again.goto(`${host.origin}/index.html?sftp=${SERVER_ID}&token=${encodeURIComponent(host.token)}`);
  const want =
    `The host key of 127.0.0.1:${sshd.port} has changed; the server now offers ssh-ed25519 ${sshd.fingerprint()}. ` +
    'Connect to this server from the main window to check and trust the new key there, then open this window again.';
  try {
    await again.waitForFunction((text) => document.querySelector('.sftp-status-text')?.textContent === text, want, WAIT);
  } catch (e) {
    throw new Error(`the status is ${JSON.stringify(await again.textContent('.sftp-status-text'))}\n${e}`);
  }
  assert.equal(await again.evaluate(() => document.body.innerText.includes('HOST_KEY_CHANGED')), false);
  await again.close();
});

test('the pages reported no errors', { skip }, () => {
  assert.deepEqual(problems, []);
});
