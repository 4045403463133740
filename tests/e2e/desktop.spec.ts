// The desktop program itself under a private X display: its window shows the page with a
// local shell running in the launch folder's tab. The test reads the screen back and checks
// that it is not blank and that the shell's prompt is drawn in the prompt's own colours; then
// that the window carries the class its desktop entry names, that the terminal's cursor blinks,
// that a tab's tooltip stays away from the tab's menu, that a middle click pastes the primary
// selection (never the clipboard), that the server editor's form controls are drawn in the
// theme's colours, and that the settings window opens from the keyboard, draws its language's
// drop-down in the theme's colours, draws its check boxes dark in the dark themes and changes the
// theme; and that the program says nothing on its standard error about GL it keeps off itself.
// Under a window manager, beside another program's window: that a context menu takes the Escape
// that closes it (the program in the terminal never gets it), also a tab's menu opened by the
// right-click that activates the window, over which no tooltip shows; and that opening the search
// box leaves the primary selection as it was.
import assert from 'node:assert/strict';
import { execFileSync, type ChildProcess } from 'node:child_process';
import { existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, test } from 'node:test';
import { REPO } from './harness.js';
import { BASHRC } from './page.js';
import { sleep, spawnTied, startSessionBus, startXvfb, type SessionBus, type XDisplay } from './services.js';

const EXE = process.env.PARLOWEN_DESKTOP ?? join(REPO, 'build', 'parlowen');
const SCREEN = { width: 1280, height: 800 };
// The prompt's background (see BASHRC) and the page's default background.
const PROMPT_BG: Rgb = [255, 0, 170];
const PAGE_BG: Rgb = [9, 11, 17];
// The page's background in the Paper and Dracula themes, and Midnight's second background.
const PAPER_BG: Rgb = [244, 241, 234];
const DRACULA_BG: Rgb = [25, 26, 33];
const MIDNIGHT_BG2: Rgb = [13, 17, 25];
// Guards against a hung program, not a measure of speed.
const SHOW_LIMIT_MS = 120_000;

type Rgb = [number, number, number];
interface Box {
  x: number;
  y: number;
  width: number;
  height: number;
}

interface Screen {
  width: number;
  height: number;
  pixels: Buffer; // RGB, row by row
}

// The X server keeps its screen in a file in XWD form (Xvfb -fbdir), and `xwd` writes what the
// server hands back of the screen in the same form: a header of 25 big-endian 32-bit fields, the
// window name, the colour map, then the pixels at depth 24, 32 bits each (the frame buffer) or
// 24 (xwd).
function readXwd(data: Buffer): Screen {
  const field = (i: number) => data.readUInt32BE(i * 4);
  const [headerSize, width, height, byteOrder, bitsPerPixel, bytesPerLine, ncolors] = [0, 4, 5, 7, 11, 12, 19].map(field);
  const masks = [field(14), field(15), field(16)];
  assert.ok(bitsPerPixel === 32 || bitsPerPixel === 24, `${bitsPerPixel} bits per pixel`);
  const size = bitsPerPixel / 8;
  const shifts = masks.map((m) => 31 - Math.clz32(m & -m));
  const start = headerSize + ncolors * 12;
  const pixels = Buffer.alloc(width * height * 3);
  for (let y = 0; y < height; y++) {
    for (let x = 0; x < width; x++) {
      const at = start + y * bytesPerLine + x * size;
      const v = byteOrder === 0 ? data.readUIntLE(at, size) : data.readUIntBE(at, size);
      for (let c = 0; c < 3; c++) pixels[(y * width + x) * 3 + c] = (v & masks[c]) >>> shifts[c];
    }
  }
  return { width, height, pixels };
}

// A binary PPM (P6), for a screenshot kept when the test fails.
const toPpm = (screen: Screen): Buffer =>
  Buffer.concat([Buffer.from(`P6\n${screen.width} ${screen.height}\n255\n`), screen.pixels]);

// The number of distinct colours inside a box of the screen.
function colours(screen: Screen, box: Box): number {
  const seen = new Set<number>();
  for (let y = box.y; y < box.y + box.height; y++) {
    for (let x = box.x; x < box.x + box.width; x++) {
      const at = (y * screen.width + x) * 3;
      seen.add((screen.pixels[at] << 16) | (screen.pixels[at + 1] << 8) | screen.pixels[at + 2]);
    }
  }
  return seen.size;
}

function count(screen: Screen, match: (r: number, g: number, b: number) => boolean): number {
  let n = 0;
  const p = screen.pixels;
  for (let i = 0; i + 2 < p.length; i += 3) if (match(p[i], p[i + 1], p[i + 2])) n++;
  return n;
}

const near = (c: Rgb, tolerance = 6) => (r: number, g: number, b: number) =>
  Math.abs(r - c[0]) <= tolerance && Math.abs(g - c[1]) <= tolerance && Math.abs(b - c[2]) <= tolerance;

let root: string;
let xserver: XDisplay | undefined;
let bus: SessionBus | undefined;
let app: ChildProcess | undefined;
let display = '';

before(async () => {
  root = mkdtempSync(join(tmpdir(), 'parlowen-e2e-desktop-'));
  xserver = await startXvfb(SCREEN, join(root, 'screen'));
  display = xserver.display;
  bus = await startSessionBus(root);
});

after(async () => {
  if (app && app.exitCode === null && app.signalCode === null) {
    app.kill('SIGKILL');
    await new Promise((res) => app!.once('exit', res));
  }
  await bus?.stop();
  xserver?.stop();
  // The web view's helper processes may still be writing their caches for a moment.
  rmSync(root, { recursive: true, force: true, maxRetries: 20, retryDelay: 100 });
});

const screenshot = (): Screen => readXwd(readFileSync(join(root, 'screen', 'Xvfb_screen0')));
// The screen as the X server hands it out to screenshots and screen sharing.
const serverShot = (): Screen =>
  readXwd(execFileSync('xwd', ['-root', '-silent'], { env: { ...process.env, DISPLAY: display }, maxBuffer: 64 << 20 }));

const xdo = (...args: string[]) => execFileSync('xdotool', args, { env: { ...process.env, DISPLAY: display }, encoding: 'utf8' }).trim();
// What the program running now has said on its standard error.
let stderr = '';

// A screenshot kept for a failure, and the failure.
function failWithShot(what: string, shot = screenshot()): never {
  const file = join(tmpdir(), `parlowen-desktop-${process.pid}.ppm`);
  writeFileSync(file, toPpm(shot));
  assert.fail(`${what} (screenshot: ${file})\n${stderr}`);
}

const waitFor = async (what: string, cond: (shot: Screen) => boolean) => {
  const until = Date.now() + SHOW_LIMIT_MS;
  while (!cond(screenshot())) {
    if (Date.now() > until || app!.exitCode !== null) failWithShot(`${what} never showed`);
    await sleep(250);
  }
};

const poll = async (what: string, cond: () => boolean) => {
  const until = Date.now() + SHOW_LIMIT_MS;
  while (!cond()) {
    if (Date.now() > until || app!.exitCode !== null) assert.fail(`${what} never happened\n${stderr}`);
    await sleep(100);
  }
};

interface Launched {
  home: string;
  win: string; // the main window
  // The pixels of the screen in the prompt's background, its letters and the page's background.
  seen: { prompt: number; letters: number; background: number };
}

// Starts the desktop program with a HOME of its own (under `name`) and a local shell in it, and
// waits until the shell's prompt is drawn, block and letters.
async function launch(name: string): Promise<Launched> {
  assert.ok(existsSync(EXE), `${EXE} is not built`);
  const home = join(root, name);
  const env: NodeJS.ProcessEnv = {
    PATH: process.env.PATH,
    HOME: home,
    SHELL: '/bin/bash',
    DISPLAY: display,
    DBUS_SESSION_BUS_ADDRESS: bus!.address,
    GDK_BACKEND: 'x11',
    NO_AT_BRIDGE: '1', // no accessibility bus: one more daemon that would outlive the test
  };
  for (const [key, sub] of Object.entries({ XDG_CONFIG_HOME: 'config', XDG_DATA_HOME: 'data', XDG_CACHE_HOME: 'cache', XDG_RUNTIME_DIR: 'run' })) {
    env[key] = join(home, sub);
    mkdirSync(env[key]!, { recursive: true, mode: 0o700 });
  }
  // The middle click's paste arrives in one piece, without the brackets of bracketed paste.
  writeFileSync(join(home, '.bashrc'), `${BASHRC}bind 'set enable-bracketed-paste off'\n`);
  stderr = '';
  app = spawnTied([EXE, '--cwd', home], { env, stdio: ['ignore', 'ignore', 'pipe'] });
  app.stderr!.setEncoding('utf8').on('data', (d: string) => (stderr += d));

  // The launch folder opens as a local tab; its shell draws the prompt once it has started.
  const look = () => {
    const shot = screenshot();
    return {
      prompt: count(shot, near(PROMPT_BG)),
      letters: count(shot, (r, g, b) => r > 235 && g > 235 && b > 235),
      background: count(shot, near(PAGE_BG, 3)),
    };
  };
  let seen = look();
  const give = Date.now() + SHOW_LIMIT_MS;
  while (seen.prompt < 400 || seen.letters < 30) {
    if (Date.now() > give || app.exitCode !== null) failWithShot(`no prompt on the screen: ${JSON.stringify(seen)} (exit ${app.exitCode})`);
    await sleep(250);
    seen = look();
  }
  // The window's class is the one the installed desktop entry names (StartupWMClass).
  const win = xdo('search', '--onlyvisible', '--class', '^Parlowen$').split('\n')[0];
  assert.ok(win, 'no visible window of the class Parlowen');
  return { home, win, seen };
}

// The program's windows besides the main one: popups, such as a tooltip or a select's list.
const popups = (win: string) => xdo('search', '--onlyvisible', '--class', '^Parlowen$').split('\n').filter((id) => id && id !== win);

async function quit(): Promise<void> {
  app!.kill('SIGTERM');
  const code = await new Promise<number | null>((res) => app!.once('exit', (c) => res(c)));
  assert.equal(code, 0, stderr);
  // GL is kept out of the windows on purpose here (no GPU); the web view's notice of it is not
  // the user's business.
  assert.ok(!/\bGL\b/.test(stderr), stderr);
}

test('the desktop window shows the page with a shell and its coloured prompt', { timeout: SHOW_LIMIT_MS + 30_000 }, async () => {
  const { home, win, seen } = await launch('home');
  // Not blank: the page's own background fills much of the window, but far from all of it.
  const total = SCREEN.width * SCREEN.height;
  assert.ok(seen.background > total * 0.2 && seen.background < total * 0.98, `page background on ${seen.background} of ${total} pixels`);
  xdo('windowfocus', '--sync', win);

  // The terminal's cursor (a bar in the accent colour) blinks: the count of accent pixels on
  // the screen changes from look to look.
  const accent = near([122, 162, 247], 10);
  const looks = new Set<number>();
  for (let i = 0; i < 12 && looks.size < 2; i++) {
    looks.add(count(screenshot(), accent));
    await sleep(250);
  }
  assert.equal(looks.size, 2, `the accent pixels on the screen: ${[...looks].join(', ')}`);

  // The first tab's tooltip (its title and folder) shows while the pointer rests on the tab; it
  // goes when the tab's menu opens, and stays away while the pointer moves on over the tab.
  xdo('mousemove', '--window', win, '330', '17');
  xdo('mousemove', '--window', win, '336', '18');
  await poll("the tab's tooltip", () => popups(win).length > 0);
  xdo('click', '3');
  await sleep(300);
  xdo('mousemove', '--window', win, '333', '17');
  xdo('mousemove', '--window', win, '331', '16');
  await sleep(1500);
  assert.deepEqual(popups(win), [], 'a tooltip over the tab menu');
  xdo('key', 'Escape');
  xdo('mousemove', '--window', win, '700', '400');
  xdo('click', '1'); // the terminal has the keys

  // A middle click in the terminal pastes what the primary selection holds, once; what the
  // clipboard holds (a copied password, say) never lands in the shell.
  const owned = new Set<string>();
  const own = (selection: string, text: string) => {
    const owner = spawnTied(['xclip', '-quiet', '-selection', selection], {
      env: { ...process.env, DISPLAY: display },
      stdio: ['pipe', 'ignore', 'pipe'],
    });
    // It says so (on its standard error) once it holds the selection.
    owner.stderr!.setEncoding('utf8').on('data', (d: string) => d.includes('Waiting') && owned.add(selection));
    owner.stdin!.end(text);
    return owner;
  };
  const owners = [own('primary', 'MIDDLE-PRIMARY\n'), own('clipboard', 'CLIPBOARD-SECRET\n')];
  try {
    const pasted = join(home, 'middle.txt');
    const read = () => (existsSync(pasted) ? readFileSync(pasted, 'utf8') : null);
    xdo('type', 'cat > middle.txt');
    xdo('key', 'Return');
    await poll('cat to start', () => read() !== null);
    await poll('the selections to be held', () => owned.size === 2);
    xdo('click', '2');
    await poll('the paste', () => (read() ?? '').length > 0);
    await sleep(1000); // a second paste would follow at once
    assert.equal(read(), 'MIDDLE-PRIMARY\n');
    xdo('key', 'ctrl+d');
  } finally {
    for (const owner of owners) owner.kill();
  }
  xdo('mousemove', String(SCREEN.width - 1), String(SCREEN.height - 1)); // off the window

  // The server editor, from the command palette (its second entry): in the dark default theme
  // its form controls are dark as well, where the web view's own drew a light grey select and
  // white check boxes. Nothing on the screen is then brighter than the theme's text.
  const white = (r: number, g: number, b: number) => r > 235 && g > 235 && b > 235;
  xdo('key', 'ctrl+shift+k');
  await sleep(500);
  xdo('key', 'Down', 'Return');
  await waitFor('the server editor', (shot) => count(shot, accent) > 8000); // its save button
  const bright = count(screenshot(), white);
  assert.ok(bright < 2000, `${bright} white pixels with the server editor open`);
  xdo('key', 'Escape');
  await waitFor('the server editor to close', (shot) => count(shot, accent) < 8000);

  // The settings window opens from the keyboard in the terminal and takes the focus; the eighth
  // stop from there is the language (after its close button and the six sections), the
  // twentieth the last theme card (after eleven more cards), and Paper turns the page light.
  // The Matrix card's preview is the only bright green on the screen.
  const matrixGreen = (r: number, g: number, b: number) => g > 230 && r < 100 && b < 170;
  assert.ok(count(screenshot(), matrixGreen) < 200);
  xdo('key', 'ctrl+comma');
  await waitFor('the settings window', (shot) => count(shot, matrixGreen) > 2000);
  for (let i = 0; i < 8; i++) xdo('key', 'Tab');

  // The language's drop-down is a window of its own (as are tooltips and dialogs): it is drawn
  // with its entries both in the frame buffer and in what the server hands out of the screen.
  xdo('key', 'space');
  let popup: Box | undefined;
  const until = Date.now() + SHOW_LIMIT_MS;
  while (!popup && Date.now() < until) {
    await sleep(250);
    for (const id of xdo('search', '--onlyvisible', '--class', '^Parlowen$').split('\n')) {
      if (id === win) continue;
      const g = Object.fromEntries(xdo('getwindowgeometry', '--shell', id).split('\n').map((l) => l.split('=')));
      popup = { x: Number(g.X) + 1, y: Number(g.Y) + 1, width: Number(g.WIDTH) - 2, height: Number(g.HEIGHT) - 2 };
    }
  }
  assert.ok(popup, "the language's drop-down never opened");
  await sleep(500); // drawn
  for (const [source, shot] of [['frame buffer', screenshot()], ['server', serverShot()]] as const) {
    const n = colours(shot, popup);
    if (n < 16) {
      const file = join(tmpdir(), `parlowen-desktop-popup-${process.pid}.ppm`);
      writeFileSync(file, toPpm(shot));
      assert.fail(`the drop-down shows ${n} colour(s) in the ${source}'s screen (screenshot: ${file})`);
    }
  }
  // In the theme's colours: its entries on the theme's second background, not on white.
  const within = (shot: Screen, box: Box, match: (r: number, g: number, b: number) => boolean) => {
    let n = 0;
    for (let y = box.y; y < box.y + box.height; y++) {
      for (let x = box.x; x < box.x + box.width; x++) {
        const at = (y * shot.width + x) * 3;
        if (match(shot.pixels[at], shot.pixels[at + 1], shot.pixels[at + 2])) n++;
      }
    }
    return n;
  };
  const list = screenshot();
  const area = popup.width * popup.height;
  const themed = within(list, popup, near(MIDNIGHT_BG2, 3));
  const blank = within(list, popup, white);
  if (themed < area * 0.3 || blank > area * 0.05) {
    const file = join(tmpdir(), `parlowen-desktop-popup-${process.pid}.ppm`);
    writeFileSync(file, toPpm(list));
    assert.fail(`the drop-down: ${themed} of ${area} pixels in the theme's colour, ${blank} white (screenshot: ${file})`);
  }
  xdo('key', 'Escape');
  await poll('the drop-down to close', () => popups(win).length === 0);

  // The terminal section's check boxes, unchecked ones included, are dark in Midnight and in
  // Dracula. From the language: back to the second section (the terminal's), then the first
  // (the look's), whose fourth theme card is Dracula, and from there back to the terminal's.
  const pureWhite = (r: number, g: number, b: number) => r >= 250 && g >= 250 && b >= 250;
  const inWindow = { x: 0, y: 0, width: 1200, height: 780 };
  const darkBoxes = async (theme: string) => {
    // What is white besides (the prompt's letters) stays as it is between the two sections.
    const before = within(screenshot(), inWindow, pureWhite);
    xdo('key', 'space'); // the terminal section
    await waitFor('the terminal section', (shot) => count(shot, matrixGreen) < 200);
    const shot = screenshot();
    const added = within(shot, inWindow, pureWhite) - before;
    if (added > 20) {
      const file = join(tmpdir(), `parlowen-desktop-boxes-${process.pid}.ppm`);
      writeFileSync(file, toPpm(shot));
      assert.fail(`${theme}: ${added} more white pixels in the terminal settings (screenshot: ${file})`);
    }
  };
  for (let i = 0; i < 5; i++) xdo('key', 'shift+Tab');
  await darkBoxes('Midnight');
  xdo('key', 'shift+Tab', 'space');
  await waitFor('the look section', (shot) => count(shot, matrixGreen) > 2000);
  for (let i = 0; i < 10; i++) xdo('key', 'Tab');
  xdo('key', 'space');
  await waitFor('the Dracula theme', (shot) => count(shot, near(DRACULA_BG, 2)) > total * 0.2);
  for (let i = 0; i < 9; i++) xdo('key', 'shift+Tab');
  await darkBoxes('Dracula');
  xdo('key', 'shift+Tab', 'space');
  await waitFor('the look section', (shot) => count(shot, matrixGreen) > 2000);

  for (let i = 0; i < 18; i++) xdo('key', 'Tab');
  xdo('key', 'space');
  await waitFor('the Paper theme', (shot) => count(shot, near(PAPER_BG, 3)) > total * 0.05);

  await quit();
});

test('under a window manager: a menu takes its Escape and shows no tooltip; the search box leaves the primary selection', { timeout: SHOW_LIMIT_MS * 2 }, async () => {
  const env = { ...process.env, DISPLAY: display };
  const others: ChildProcess[] = [spawnTied(['openbox', '--sm-disable'], { env, stdio: 'ignore' })];
  const owners: ChildProcess[] = [];
  try {
    // A window manager runs once it publishes its desktops on the root window.
    const managed = () => {
      try {
        return Number(xdo('get_num_desktops')) > 0;
      } catch {
        return false;
      }
    };
    const until = Date.now() + SHOW_LIMIT_MS;
    while (!managed()) {
      assert.ok(Date.now() < until, 'the window manager did not start');
      await sleep(100);
    }
    // Another program's window, in a corner the main window leaves free in part.
    others.push(spawnTied(['xlogo', '-geometry', '60x60-0-0'], { env, stdio: 'ignore' }));
    const { home, win } = await launch('home-managed');
    let logo = '';
    await poll("the other program's window", () => {
      logo = xdo('search', '--onlyvisible', '--class', '^XLogo$').split('\n')[0] ?? '';
      return logo !== '';
    });

    // Where the page's points are on the screen, and whether a menu (the page's second
    // background, which no terminal shows) covers the box below and right of one.
    const origin = Object.fromEntries(xdo('getwindowgeometry', '--shell', win).split('\n').map((l) => l.split('=')));
    const menuBelow = (x: number, y: number) => (shot: Screen) => {
      const box = { x: Number(origin.X) + x + 4, y: Number(origin.Y) + y + 24, width: 120, height: 150 };
      let n = 0;
      for (let row = box.y; row < box.y + box.height; row++) {
        for (let col = box.x; col < box.x + box.width; col++) {
          const at = (row * shot.width + col) * 3;
          if (near(MIDNIGHT_BG2, 2)(shot.pixels[at], shot.pixels[at + 1], shot.pixels[at + 2])) n++;
        }
      }
      return n > box.width * box.height * 0.6;
    };
    const menuOpen = (x: number, y: number) => waitFor(`the menu at ${x},${y}`, menuBelow(x, y));
    const menuClosed = (x: number, y: number) => waitFor(`the menu at ${x},${y} to close`, (shot) => !menuBelow(x, y)(shot));

    // What reaches the program: `cat -v` writes each line it gets, an Escape as ^[.
    const keys = join(home, 'keys.txt');
    const got = () => (existsSync(keys) ? readFileSync(keys, 'utf8') : null);
    const typeLine = async (text: string, want: string) => {
      xdo('type', text);
      xdo('key', 'Return');
      await poll(`the line ${text}`, () => (got() ?? '').split('\n').length > want.split('\n').length - 1);
      assert.equal(got(), want);
    };
    xdo('mousemove', '--window', win, '700', '400', 'click', '1');
    xdo('type', 'cat -v > keys.txt');
    xdo('key', 'Return');
    await poll('cat to start', () => got() !== null);

    // The pane's menu: Shift and the right button.
    xdo('keydown', 'shift', 'click', '3', 'keyup', 'shift');
    await menuOpen(700, 400);
    xdo('key', 'Escape');
    await menuClosed(700, 400);
    await typeLine('def', 'def\n');

    // A tab's menu from a right-click on a tab that is not the shown one: a second tab, then the
    // first tab's menu. The first tab (with `cat`) is shown again and gets the keys.
    const title = xdo('getwindowname', win); // the shown tab's title is the window's
    xdo('key', 'ctrl+shift+t');
    await poll('the second tab', () => xdo('getwindowname', win) !== title);
    xdo('mousemove', '--window', win, '330', '17', 'click', '3');
    await menuOpen(330, 17);
    assert.equal(xdo('getwindowname', win), title);
    xdo('key', 'Escape');
    await menuClosed(330, 17);
    await typeLine('jkl', 'def\njkl\n');

    // The same from another program's window: the right-click that lands on the tab with the
    // pointer also activates the window. The tab's tooltip (handed to the window as the pointer
    // arrived) never shows over the menu; the menu has the keys and closes on Escape.
    let want = 'def\njkl\n';
    for (const line of ['mno', 'pqr', 'stu']) {
      xdo('windowraise', logo);
      xdo('mousemove', '--window', logo, '30', '30', 'click', '1');
      await poll('the other window to have the focus', () => xdo('getwindowfocus') === logo);
      xdo('mousemove', '--window', win, '336', '18', 'click', '3');
      await menuOpen(336, 18);
      const quiet = Date.now() + 1500;
      while (Date.now() < quiet) {
        if (popups(win).length > 0) failWithShot(`a tooltip over the tab menu before the line ${line}`, serverShot());
        await sleep(100);
      }
      xdo('key', 'Escape');
      await menuClosed(336, 18);
      want += `${line}\n`;
      await typeLine(line, want);
    }
    xdo('key', 'ctrl+d');

    // The search box: a first search for 1234 ends; other text is selected (here by another
    // program, as any selection becomes the primary one); the box opens again with that query,
    // and the primary selection still holds the other text. The line typed afterwards is
    // handled after the opening, so by then the opening has done all it does.
    xdo('key', 'ctrl+f');
    xdo('type', '1234');
    xdo('key', 'Escape');
    let owned = false;
    const owner = spawnTied(['xclip', '-quiet', '-selection', 'primary'], { env, stdio: ['pipe', 'ignore', 'pipe'] });
    owners.push(owner);
    owner.stderr!.setEncoding('utf8').on('data', (d: string) => d.includes('Waiting') && (owned = true));
    owner.stdin!.end('OTHER-TEXT');
    await poll('the primary selection to be held', () => owned);
    xdo('key', 'ctrl+f');
    xdo('key', 'Escape');
    xdo('type', 'touch searched');
    xdo('key', 'Return');
    await poll('the line after the search', () => existsSync(join(home, 'searched')));
    assert.equal(execFileSync('xclip', ['-o', '-selection', 'primary'], { env, encoding: 'utf8' }), 'OTHER-TEXT');

    await quit();
  } finally {
    for (const p of [...owners, ...others]) p.kill();
  }
});
