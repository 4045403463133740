// The desktop program under a private X display opens the file manager of a saved server from
// its main window, and both panes of that window are listed: with the keyboard alone, the
// last remote row comes down into the local home and the last local row goes up into the
// remote home, each checked on its file system. The pointer and keys are the X server's own
// (xdotool), so the page is driven exactly as a person would drive it.
import assert from 'node:assert/strict';
import { execFileSync, type ChildProcess } from 'node:child_process';
import { chownSync, existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, test } from 'node:test';
import { REPO } from './harness.js';
import { sleep, spawnTied, startKeyring, startXvfb, TEST_PASSWORD, TEST_USER, TestSshd, testUserExists, type Keyring, type XDisplay } from './services.js';

const EXE = process.env.PARLOWEN_DESKTOP ?? join(REPO, 'build', 'parlowen');
const SCREEN = { width: 1280, height: 800 };
const SERVER_ID = 'desktop-files';
const SERVER_NAME = 'Desktop files';
// Guards against a hung program, not a measure of speed.
const LIMIT_MS = 120_000;
// The Files button of the first saved entry in the main window's server list, from the
// window's top left corner: the first of the tools that the entry's row shows while the pointer
// is over it (the row sits below the title, the search field and the list's head).
const FILES_BUTTON = { x: 190, y: 112 };
// A point in the file manager's local pane, below its column heads.
const LOCAL_PANE = { x: 240, y: 300 };

// Sorted last in their folders (folders come first, then names), so End reaches them.
const REMOTE_NAME = `zzzz-desktop-remote-${process.pid}.txt`;
const LOCAL_NAME = `zzzzz-desktop-local-${process.pid}.txt`;

const skip = testUserExists() ? false : `no account ${TEST_USER} (scripts/test-users.sh makes it, as root)`;

let root: string;
let home: string;
let remoteHome: string;
let xserver: XDisplay | undefined;
let keyring: Keyring | undefined;
let sshd: TestSshd | undefined;
let app: ChildProcess | undefined;
let display = '';
let stderr = '';

before(async () => {
  if (skip) return;
  root = mkdtempSync(join(tmpdir(), 'parlowen-e2e-desktop-sftp-'));
  xserver = await startXvfb(SCREEN);
  display = xserver.display;
  keyring = await startKeyring();
  sshd = await TestSshd.start();
  remoteHome = execFileSync('getent', ['passwd', TEST_USER], { encoding: 'utf8' }).split(':')[5];
  const uid = Number(execFileSync('id', ['-u', TEST_USER], { encoding: 'utf8' }));
  const gid = Number(execFileSync('id', ['-g', TEST_USER], { encoding: 'utf8' }));
  writeFileSync(join(remoteHome, REMOTE_NAME), 'from the server\n');
  chownSync(join(remoteHome, REMOTE_NAME), uid, gid);
  execFileSync('secret-tool', ['store', '--label', `${SERVER_ID}.Parlowen`, 'service', 'Parlowen', 'user', SERVER_ID], {
    input: TEST_PASSWORD,
    env: { PATH: process.env.PATH, ...keyring.env },
  });
});

after(async () => {
  if (app && app.exitCode === null && app.signalCode === null) {
    app.kill('SIGKILL');
    await new Promise((res) => app!.once('exit', res));
  }
  await sshd?.stop();
  await keyring?.stop();
  xserver?.stop();
  if (remoteHome) for (const name of [REMOTE_NAME, LOCAL_NAME]) rmSync(join(remoteHome, name), { force: true });
  // The web view's helper processes may still be writing their caches for a moment.
  if (root) rmSync(root, { recursive: true, force: true, maxRetries: 20, retryDelay: 100 });
});

const xdo = (...args: string[]): string =>
  execFileSync('xdotool', args, { env: { PATH: process.env.PATH, DISPLAY: display }, encoding: 'utf8' }).trim();

async function until<T>(what: string, probe: () => T | undefined): Promise<T> {
  const give = Date.now() + LIMIT_MS;
  for (;;) {
    const v = probe();
    if (v !== undefined) return v;
    if (Date.now() > give || app?.exitCode !== null) throw new Error(`${what} did not happen (exit ${app?.exitCode})\n${stderr}`);
    await sleep(200);
  }
}

// The program's shown windows with the given title. xdotool's own name search reads only the
// old title property, which GTK leaves unset for a title outside Latin-1 (the dash of
// "… — SFTP"), so titles are compared here.
function windowNamed(title: string): string | undefined {
  let ids: string[];
  try {
    ids = xdo('search', '--onlyvisible', '--class', '^parlowen$').split('\n');
  } catch {
    return undefined; // none yet: xdotool exits 1
  }
  return ids.find((id) => {
    try {
      return xdo('getwindowname', id) === title;
    } catch {
      return false; // gone meanwhile
    }
  });
}

// Brings a window up and gives it the keyboard (there is no window manager to do it).
function focus(win: string): void {
  xdo('windowraise', win);
  xdo('windowfocus', '--sync', win);
}

test('the main window opens a server\'s file manager, whose panes are both listed', { skip, timeout: LIMIT_MS * 3 }, async () => {
  assert.ok(existsSync(EXE), `${EXE} is not built`);
  home = join(root, 'home');
  const env: NodeJS.ProcessEnv = {
    PATH: process.env.PATH,
    HOME: home,
    SHELL: '/bin/bash',
    DISPLAY: display,
    GDK_BACKEND: 'x11',
    NO_AT_BRIDGE: '1', // no accessibility bus: one more daemon that would outlive the test
    ...keyring!.env,
  };
  for (const [name, sub] of Object.entries({ XDG_CONFIG_HOME: 'config', XDG_DATA_HOME: 'data', XDG_CACHE_HOME: 'cache', XDG_RUNTIME_DIR: 'run' })) {
    env[name] = join(home, sub);
    mkdirSync(env[name]!, { recursive: true, mode: 0o700 });
  }
  mkdirSync(join(home, 'config', 'Parlowen'), { recursive: true });
  writeFileSync(
    join(home, 'config', 'Parlowen', 'servers.toml'),
    ['version = 1', '', '[[servers]]', `id = "${SERVER_ID}"`, 'kind = "ssh"', `name = "${SERVER_NAME}"`, `host = "${sshd!.host}"`,
      `port = ${sshd!.port}`, `user = "${TEST_USER}"`, 'auth = "password"', ''].join('\n'),
  );
  writeFileSync(join(home, LOCAL_NAME), 'from this machine\n');
  app = spawnTied([EXE], { env, stdio: ['ignore', 'ignore', 'pipe'] });
  app.stderr!.setEncoding('utf8').on('data', (d: string) => (stderr += d));

  // The window is there before its page has drawn the list, so the button is pressed until
  // the file manager opens; a second press only brings an open one forward.
  const main = await until('the main window', () => windowNamed('Parlowen'));
  let pressed = 0;
  const files = await until('the file manager window', () => {
    const found = windowNamed(`${SERVER_NAME} — SFTP`);
    if (found === undefined && pressed++ % 10 === 0) {
      focus(main);
      xdo('mousemove', '--window', main, String(FILES_BUTTON.x), String(FILES_BUTTON.y), 'click', '1');
    }
    return found;
  });

  // The keys act once the pane is listed: until then End finds no row and Enter nothing to
  // open, so they are pressed again until the file arrives (it is checked before each press,
  // as a press after the download would ask about overwriting it).
  const pressUntil = async (what: string, done: () => boolean, press: () => void): Promise<void> => {
    let last = 0;
    await until(what, () => {
      if (done()) return true;
      if (Date.now() - last > 3000) {
        press();
        last = Date.now();
      }
      return undefined;
    });
  };

  // The remote pane has the keyboard first: its last row comes down into the local home.
  await pressUntil('the download', () => existsSync(join(home, REMOTE_NAME)), () => {
    focus(files);
    xdo('key', 'End', 'Return');
  });
  await until('the downloaded copy', () => (readFileSync(join(home, REMOTE_NAME), 'utf8') === 'from the server\n' ? true : undefined));

  // A press in the local pane gives it the keys: its last row goes up into the remote home.
  await pressUntil('the upload', () => existsSync(join(remoteHome, LOCAL_NAME)), () => {
    focus(files);
    xdo('mousemove', '--window', files, String(LOCAL_PANE.x), String(LOCAL_PANE.y), 'click', '1');
    xdo('key', 'End', 'Return');
  });
  await until('the uploaded copy', () =>
    readFileSync(join(remoteHome, LOCAL_NAME), 'utf8') === 'from this machine\n' ? true : undefined,
  );

  app.kill('SIGTERM');
  const code = await new Promise<number | null>((res) => app!.once('exit', (c) => res(c)));
  assert.equal(code, 0, stderr);
});
