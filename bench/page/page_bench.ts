// The page's benchmarks, each against its peer measured in the same run. Prints numbers only;
// nothing passes or fails.
//
// Chromium against the test host:
//   output   a local session `cat`s the mixed text into a pane, from the Enter of the command
//            to the frame that shows the last line, against the bare page (the same emulator
//            with the same options, fed over a WebSocket by a plain pty reader); the two take
//            turns going first, and the median of the per-run ratios is the figure
//   flood    a key typed into a second pane while the first floods: its echo time
//   keys     key press in the page to the echo drawn, local shell and SSH on 127.0.0.1, against
//            the bare page running the same shell (or `ssh -tt`)
// The desktop program under Xvfb (typed at through XTEST, read from the frame buffer):
//   start    launch with --cwd to the first prompt drawn; memory with that one shell open
//   output   the same `cat`, from the Enter to the last line on the screen
//   keys     key press to the echo on the screen, local shell and SSH on 127.0.0.1 (the saved
//            server opened from the command palette)
// The page in a Chromium window under Xvfb, the desktop's peer (part `window`):
//   keys     the same page against the same test host, in a window that fills a screen of the
//            same size, typed at and read from the screen as the desktop window is
// The desktop program idle, against xterm (part `idle`, idle.ts):
//   idle     four tabs (three local shells, one SSH session) in which nothing happens: CPU time
//            of all its processes, focused by a click with the cursor blinking and unfocused by a
//            click on another window, against four xterm windows with the same shells and `ssh`,
//            each under a window manager (openbox)
//
// Run by ui/scripts/bench-page.mjs (which builds the bare page); settings from the environment:
// BENCH_MIB (64), BENCH_RUNS (5; also the desktop window's floods), BENCH_KEYS (60 samples a side), BENCH_STARTS (3), BENCH_PARTS
// (the parts to run, of output,flood,keys,desktop,window,idle; all by default), BENCH_IDLE_SECONDS
// (20, one idle measuring window), BENCH_IDLE_ROUNDS (3 windows a scenario), BENCH_IDLE_HOLD
// (seconds to wait before measuring idle, to look at the programs with other tools) and BENCH_PROFILE (a file
// that gets a CPU profile of the page during the first output run, and of the bare page beside it
// with .bare in its name, for DevTools; the
// functions with the most self time are printed too); XENV (NAME=VALUE,... added to the desktop
// program's environment, to compare its settings).
import { execFileSync, type ChildProcess } from 'node:child_process';
import { chmodSync, existsSync, mkdirSync, mkdtempSync, openSync, closeSync, readFileSync, rmSync, writeFileSync, writeSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { createInterface, type Interface } from 'node:readline';
import { chromium, type Page } from 'playwright-core';
import { CHROMIUM, CHROMIUM_FLAGS, launchChromium, startTestHost, type Browser, type TestHost } from '../../tests/e2e/harness.js';
import { BASHRC, PROMPT_MARK, openMain, panes, storeCall, waitForPaneStatus, waitForPaneText } from '../../tests/e2e/page.js';
import {
  descendants,
  sleep,
  spawnTied,
  startKeyring,
  startSessionBus,
  TEST_USER,
  TestSshd,
  testUserExists,
  type Keyring,
  type SessionBus,
  type XDisplay,
} from '../../tests/e2e/services.js';
import { comm, desktopEnv, startScreen } from './display.js';
import { idleBench } from './idle.js';

const BUILD = process.env.PARLOWEN_BENCH_BUILD!;
const FEED = join(BUILD, 'bench_pty_feed');
const SCREEN_HELPER = join(BUILD, 'bench_screen');
const DESKTOP = join(BUILD, 'parlowen');
const BARE_DIR = join(BUILD, 'page');
const MIB = Number(process.env.BENCH_MIB ?? 64);
const RUNS = Number(process.env.BENCH_RUNS ?? 5);
const KEYS = Number(process.env.BENCH_KEYS ?? 60);
const STARTS = Number(process.env.BENCH_STARTS ?? 3);
const PARTS = new Set((process.env.BENCH_PARTS ?? 'output,flood,keys,desktop,window,idle').split(','));
const IDLE_SECONDS = Number(process.env.BENCH_IDLE_SECONDS ?? 20);
const IDLE_ROUNDS = Number(process.env.BENCH_IDLE_ROUNDS ?? 3);
const PROFILE = process.env.BENCH_PROFILE;

// The last line of the output, on a background no other line of it uses.
const MARK_TEXT = 'END-OF-FLOOD';
const MARK_RGB = [0, 255, 64];
const PROMPT_RGB = [255, 0, 170];
// The remote shell's prompt: a colour of its own, so that nothing the local shell shows is taken
// for it.
const SSH_PROMPT_RGB = [40, 200, 255];
const FLOOD_SCRIPT = `#!/bin/sh\ncat "$HOME/mixed.txt"\nprintf '\\033[48;2;${MARK_RGB.join(';')}m%s-%s-%s\\033[0m\\n' END OF FLOOD\n`;
const SETTINGS_TOML = 'version = 1\n\n[settings]\ncursorBlink = false\n';
const CIPHER = 'chacha20-poly1305@openssh.com';

// ---- statistics ---------------------------------------------------------------------------

function quantile(sorted: number[], q: number): number {
  if (sorted.length === 0) return NaN;
  const at = q * (sorted.length - 1);
  const lo = Math.floor(at);
  const hi = Math.min(lo + 1, sorted.length - 1);
  return sorted[lo] + (sorted[hi] - sorted[lo]) * (at - lo);
}

function spread(values: number[], digits = 2): string {
  const s = [...values].sort((a, b) => a - b);
  if (s.length === 0) return 'no complete run';
  const f = (v: number) => v.toFixed(digits);
  return `median ${f(quantile(s, 0.5))} (middle half ${f(quantile(s, 0.25))}-${f(quantile(s, 0.75))}, all ${f(s[0])}-${f(s[s.length - 1])}, ${s.length} runs)`;
}

const median = (values: number[]): number => quantile([...values].sort((a, b) => a - b), 0.5);
const p90 = (values: number[]): number => quantile([...values].sort((a, b) => a - b), 0.9);
const ms = (v: number): string => `${v.toFixed(1)} ms`;

// ---- the mixed text -----------------------------------------------------------------------

// Plain lines, lines in colours (the 16 and the 256 of the palette), and lines of wide
// characters: about what a build log, a coloured diff and a CJK listing put on a terminal.
function writeMixedText(path: string, bytes: number): void {
  const words = ['build', 'render', 'terminal', 'agent', 'session', 'warning:', 'error[E0308]', 'ok', 'test', 'src/main.rs', 'passed', '--release', 'fn', 'let', '=>', '{', '}', 'npm', 'cargo'];
  const wide = ['漢字', 'かな', 'カナ', '한국어', '中文字', 'テスト', '終端', '日本語', '设置', '문자열'];
  let seed = 20;
  const rnd = (n: number) => {
    seed = (seed * 1103515245 + 12345) & 0x7fffffff;
    return seed % n;
  };
  const fd = openSync(path, 'w');
  let written = 0;
  let line = 0;
  let chunk: string[] = [];
  let chunkBytes = 0;
  while (written + chunkBytes < bytes) {
    const kind = line % 10;
    let text = `${String(line).padStart(8, '0')} `;
    const width = 40 + rnd(80);
    if (kind < 5) {
      while (text.length < width) text += `${words[rnd(words.length)]} `;
    } else if (kind < 8) {
      let shown = text.length;
      while (shown < width) {
        const word = words[rnd(words.length)];
        // Palette colours only: none of them is near the prompt's or the last line's background.
        const colour = rnd(3) === 0 ? `38;5;${16 + rnd(180)}` : `${rnd(2) ? 1 : 0};3${1 + rnd(7)}`;
        text += `\x1b[${colour}m${word}\x1b[0m `;
        shown += word.length + 1;
      }
    } else {
      let cells = text.length;
      while (cells < Math.min(width, 76)) {
        const w = wide[rnd(wide.length)];
        text += `${w} `;
        cells += w.length * 2 + 1;
      }
    }
    text += '\n';
    chunk.push(text);
    chunkBytes += Buffer.byteLength(text);
    line++;
    if (chunkBytes > 1 << 20) {
      written += writeSync(fd, chunk.join(''));
      chunk = [];
      chunkBytes = 0;
    }
  }
  written += writeSync(fd, chunk.join(''));
  closeSync(fd);
}

// ---- in-page probes -----------------------------------------------------------------------

// When the rows under `selector` first show `needle`, on an animation frame (after the
// emulator's own drawing): performance.now() then.
function drawnAt(page: Page, selector: string, needle: string): Promise<number> {
  return page.evaluate(
    ([sel, text]) =>
      new Promise<number>((res) => {
        const tick = (): void => {
          const rows = document.querySelector(sel);
          if (rows?.textContent?.includes(text)) res(performance.now());
          else requestAnimationFrame(tick);
        };
        requestAnimationFrame(tick);
      }),
    [selector, needle] as const,
  );
}

// Arms a probe: the next key-down's time stamp, then the first change of the rows' text after
// it. `window.__keyResult` gives the milliseconds between the two (-1 after 2 s of nothing).
function armKeyProbe(page: Page, selector: string): Promise<void> {
  return page.evaluate((sel) => {
    const w = window as unknown as { __keyResult: Promise<number> };
    const rows = document.querySelector(sel)!;
    const before = rows.textContent;
    w.__keyResult = new Promise<number>((res) => {
      let pressed = -1;
      addEventListener('keydown', (e) => (pressed = e.timeStamp), { capture: true, once: true });
      const observer = new MutationObserver(() => {
        if (pressed >= 0 && rows.textContent !== before) {
          observer.disconnect();
          res(performance.now() - pressed);
        }
      });
      observer.observe(rows, { childList: true, subtree: true, characterData: true });
      setTimeout(() => {
        observer.disconnect();
        res(-1);
      }, 2000);
    });
  }, selector);
}

const keyResult = (page: Page): Promise<number> =>
  page.evaluate(() => (window as unknown as { __keyResult: Promise<number> }).__keyResult);

async function typeKey(page: Page, selector: string, key: string): Promise<number> {
  await armKeyProbe(page, selector);
  await page.keyboard.press(key);
  return keyResult(page);
}

// One timed key and its untimed erasure.
async function keySample(page: Page, selector: string, i: number): Promise<number> {
  const key = String.fromCharCode(97 + (i % 26));
  const t = await typeKey(page, selector, key);
  await typeKey(page, selector, 'Backspace');
  return t;
}

// ---- the application's page ---------------------------------------------------------------

const paneRows = (paneId: string) => `[data-pane-id="${paneId}"] .xterm-rows`;

interface AppPane {
  tabId: string;
  paneId: string;
}

async function openLocalPane(page: Page): Promise<AppPane> {
  const tabId = (await storeCall(page, 'openLocalTab')) as string;
  const pane = (await panes(page)).find((p) => p.tabId === tabId)!;
  await waitForPaneStatus(page, pane.paneId, 'connected');
  await waitForPaneText(page, pane.paneId, PROMPT_MARK);
  return { tabId, paneId: pane.paneId };
}

async function focusPane(page: Page, paneId: string): Promise<void> {
  await page.focus(`[data-pane-id="${paneId}"] textarea.xterm-helper-textarea`);
}

async function paneBox(page: Page, paneId: string): Promise<{ w: number; h: number }> {
  return page.evaluate((id) => {
    const wrap = document.querySelector(`[data-pane-id="${id}"]`)!.closest('.terminal-wrap') ?? document.querySelector(`[data-pane-id="${id}"]`)!;
    return { w: wrap.clientWidth, h: wrap.clientHeight };
  }, paneId);
}

async function paneSize(page: Page, paneId: string): Promise<string> {
  const p = (await panes(page)).find((x) => x.paneId === paneId);
  const state = await page.evaluate((id) => {
    type Node = { type: 'pane'; pane: { id: string; cols?: number; rows?: number } } | { type: 'split'; a: Node; b: Node };
    const find = (n: Node): { cols?: number; rows?: number } | undefined =>
      n.type === 'pane' ? (n.pane.id === id ? n.pane : undefined) : (find(n.a) ?? find(n.b));
    const store = (window as unknown as { __parlowenStore: { getState(): { tabs: { layout: Node }[] } } }).__parlowenStore;
    for (const t of store.getState().tabs) {
      const found = find(t.layout);
      if (found) return `${found.cols}x${found.rows}`;
    }
    return '?';
  }, paneId);
  return p ? state : '?';
}

// Enter in the pane starts the command already typed; the result is from that key-down to the
// frame that shows the last line.
async function appFlood(page: Page, pane: AppPane): Promise<number> {
  await focusPane(page, pane.paneId);
  await page.keyboard.type('sh f');
  await page.evaluate(() => {
    const w = window as unknown as { __enterAt: number };
    w.__enterAt = -1;
    addEventListener('keydown', (e) => e.key === 'Enter' && (w.__enterAt = e.timeStamp), { capture: true, once: true });
  });
  const drawn = drawnAt(page, paneRows(pane.paneId), MARK_TEXT);
  await page.keyboard.press('Enter');
  const end = await drawn;
  const start = await page.evaluate(() => (window as unknown as { __enterAt: number }).__enterAt);
  return end - start;
}

// A CPU profile of the page while `run` goes on, written for DevTools; prints where the time went.
async function profiled<T>(page: Page, file: string, run: () => Promise<T>): Promise<T> {
  const cdp = await page.context().newCDPSession(page);
  await cdp.send('Profiler.enable');
  await cdp.send('Profiler.setSamplingInterval', { interval: 200 });
  await cdp.send('Profiler.start');
  const result = await run();
  const { profile } = (await cdp.send('Profiler.stop')) as unknown as { profile: CpuProfile };
  writeFileSync(file, JSON.stringify(profile));
  const self = new Map<string, number>();
  const byId = new Map(profile.nodes.map((n) => [n.id, n]));
  const deltas = profile.timeDeltas;
  let total = 0;
  profile.samples.forEach((id, i) => {
    const n = byId.get(id)!;
    const f = n.callFrame;
    const name = `${f.functionName || '(anonymous)'} ${f.url.slice(f.url.lastIndexOf('/') + 1)}:${f.lineNumber + 1}`;
    const d = deltas[i + 1] ?? 0;
    total += d;
    self.set(name, (self.get(name) ?? 0) + d);
  });
  console.log(`  profile of the page (${file}), self time of ${(total / 1000).toFixed(0)} ms:`);
  for (const [name, us] of [...self.entries()].sort((a, b) => b[1] - a[1]).slice(0, 25)) {
    console.log(`    ${(us / 1000).toFixed(0).padStart(7)} ms ${((100 * us) / total).toFixed(1).padStart(5)} %  ${name}`);
  }
  await cdp.detach();
  return result;
}

interface CpuProfile {
  nodes: { id: number; callFrame: { functionName: string; url: string; lineNumber: number } }[];
  samples: number[];
  timeDeltas: number[];
}

// ---- the bare page ------------------------------------------------------------------------

interface Feed {
  url: string;
  stop(): void;
}

async function startFeed(home: string): Promise<Feed> {
  const child = spawnTied([FEED, '--dir', BARE_DIR], { env: { ...process.env, HOME: home }, stdio: ['pipe', 'pipe', 'inherit'] });
  const line = await new Promise<string>((res, rej) => {
    createInterface({ input: child.stdout! }).once('line', res);
    child.once('exit', (code) => rej(new Error(`bench_pty_feed exited (${code})`)));
  });
  const m = /^PTY_FEED (\S+)$/.exec(line);
  if (!m) throw new Error(`unexpected line from bench_pty_feed: ${line}`);
  return { url: m[1], stop: () => child.stdin!.end() };
}

async function openBare(page: Page, feed: Feed, box: { w: number; h: number }): Promise<string> {
  await page.goto(`${feed.url}bare.html?w=${box.w}&h=${box.h}`);
  await page.waitForFunction(() => '__bare' in window, null, { timeout: 30_000 });
  return page.evaluate(() => {
    const b = (window as unknown as { __bare: { cols: number; rows: number } }).__bare;
    return `${b.cols}x${b.rows}`;
  });
}

async function bareFlood(page: Page, home: string): Promise<number> {
  const drawn = drawnAt(page, '#term .xterm-rows', MARK_TEXT);
  const start = await page.evaluate((argv) => (window as unknown as { __bare: { start(a: string[]): number } }).__bare.start(argv), ['sh', join(home, 'f')]);
  return (await drawn) - start;
}

async function bareShell(page: Page, argv: string[], ready: RegExp): Promise<void> {
  await page.evaluate((a) => (window as unknown as { __bare: { start(a: string[]): number } }).__bare.start(a), argv);
  await page.waitForFunction(
    (source) => new RegExp(source).test(document.querySelector('#term .xterm-rows')?.textContent ?? ''),
    ready.source,
    { timeout: 30_000 },
  );
  await sleep(500);
}

// ---- the desktop window -------------------------------------------------------------------

class ScreenHelper {
  private readonly lines: Interface;
  private readonly waiting: ((line: string) => void)[] = [];

  constructor(private readonly child: ChildProcess) {
    this.lines = createInterface({ input: child.stdout! });
    this.lines.on('line', (l) => this.waiting.shift()?.(l));
    // A helper that died answers nothing more: whatever waits gets "gone" instead of hanging.
    this.lines.on('close', () => {
      this.closed = true;
      for (const res of this.waiting.splice(0)) res('gone');
    });
  }

  private closed = false;

  ask(command: string): Promise<string> {
    if (this.closed) return Promise.resolve('gone');
    return new Promise((res) => {
      this.waiting.push(res);
      this.child.stdin!.write(`${command}\n`);
    });
  }

  // Milliseconds from the key to what the screen showed, or undefined when it ran out.
  async timed(command: string): Promise<number | undefined> {
    const m = /^sent (\d+) at (\d+)$/.exec(await this.ask(command));
    return m ? Number(BigInt(m[2]) - BigInt(m[1])) / 1e6 : undefined;
  }

  stop(): void {
    this.child.stdin!.end();
  }
}

function pssKiB(pid: number): number {
  try {
    const m = /^Pss:\s+(\d+) kB/m.exec(readFileSync(`/proc/${pid}/smaps_rollup`, 'utf8'));
    return m ? Number(m[1]) : 0;
  } catch {
    return 0;
  }
}

function rssKiB(pid: number): number {
  try {
    const m = /^VmRSS:\s+(\d+) kB/m.exec(readFileSync(`/proc/${pid}/status`, 'utf8'));
    return m ? Number(m[1]) : 0;
  } catch {
    return 0;
  }
}

// Keys typed at the prompt on the screen: the prompt's line is the box that the echo changes.
async function keysAtPrompt(screen: ScreenHelper, label: string, name: string, rgb: number[], into: number[]): Promise<boolean> {
  const where = /^box (\d+) (\d+) (\d+) (\d+)$/.exec(await screen.ask(`where ${rgb.join(' ')}`));
  if (!where) {
    console.log(`${label}  ${name}: no prompt on the screen`);
    return false;
  }
  // The box ends some forty columns after the prompt: further right, on the first line of
  // the pane, sit the pane's own buttons, which are drawn anew now and then.
  const [x, y, w, h] = where.slice(1).map(Number);
  const box = `${x} ${y} ${Math.min(w + 320, 1280 - x)} ${h}`;
  // The pointer leaves the box but stays over the window, which has the keys while it is
  // there: Xvfb draws the pointer into the frame buffer and takes it off around any drawing
  // beneath it, which the box would count as the echo.
  await screen.ask(`move ${x + 400} ${y > 300 ? y - 200 : y + 200}`);
  await sleep(100);
  let missed = 0;
  for (let i = 0; i < KEYS && missed < 3; i++) {
    const key = String.fromCharCode(97 + (i % 26));
    const t = await screen.timed(`key-change ${key} ${box} 2000`);
    if (t !== undefined) into.push(t);
    missed = t === undefined ? missed + 1 : 0;
    await screen.timed(`key-change BackSpace ${box} 2000`);
    // A pause that differs from key to key: a fixed one after a drawn frame puts every key
    // at the same point of the page's frame, and its wait for the next frame with it.
    await sleep(20 + ((i * 7) % 17));
  }
  console.log(`${label}  ${name}: median ${ms(median(into))}, p90 ${ms(p90(into))} (${into.length} of ${KEYS} echoed)`);
  return true;
}

// The saved server "bench", opened as a user would: the palette (its stand-in key inside a
// terminal), the server's name, Enter. Its tab takes the place of the local one on the
// screen, and the remote shell then sources the prompt the box is found by; the file sets
// it for the test account only, so the local shell can never show it.
async function openSavedServer(screen: ScreenHelper, label: string, clickAt: string, promptFile: string): Promise<boolean> {
  if ((await screen.ask(`where ${SSH_PROMPT_RGB.join(' ')}`)) !== 'none') {
    console.log(`${label}  SSH 127.0.0.1: the remote prompt's colour is on the screen before connecting; skipped`);
    return false;
  }
  await screen.ask('key ctrl+shift+k');
  await sleep(500);
  await screen.ask('type bench');
  await sleep(300);
  await screen.ask('key Return');
  const give = Date.now() + 30_000;
  await sleep(1500);
  await screen.ask(`click ${clickAt}`);
  await sleep(300);
  let ready = false;
  while (!ready && Date.now() < give) {
    await screen.ask(`type . ${promptFile}`);
    ready = /^sent \d+ at \d+$/.test(await screen.ask(`key-colour Return ${SSH_PROMPT_RGB.join(' ')} 400 5000`));
  }
  if (!ready) {
    console.log(`${label}  SSH 127.0.0.1: no SSH prompt on the screen within 30 s; skipped`);
    return false;
  }
  // Sourcings typed while the session was still connecting run now too; each clears the screen.
  await sleep(1500);
  return true;
}


interface DesktopFigures {
  starts: number[];
  memory: string[];
  flood?: number;
  keys: number[];
  sshKeys: number[];
}

// What the desktop program needs for the SSH keys: the saved server's lines for servers.toml,
// the bus with the Secret Service it looks the key's passphrase up in, and a file the remote
// shell sources to get the prompt the screen finds.
interface DesktopSsh {
  server: string;
  busAddress?: string;
  promptFile: string;
}

async function desktop(root: string, chromiumFlood: number, ssh: DesktopSsh | undefined): Promise<DesktopFigures | undefined> {
  if (!existsSync(DESKTOP) || !existsSync(SCREEN_HELPER)) {
    console.log(`desktop window: ${DESKTOP} or ${SCREEN_HELPER} is not built; skipped`);
    return undefined;
  }
  const figures: DesktopFigures = { starts: [], memory: [], keys: [], sshKeys: [] };
  const dir = join(root, 'desktop');
  const xserver = await startScreen(dir);
  const { display } = xserver;
  let bus: SessionBus | undefined;
  let app: ChildProcess | undefined;
  let screen: ScreenHelper | undefined;
  try {
    bus = await startSessionBus(dir);
    const home = join(dir, 'home');
    const env: NodeJS.ProcessEnv = {
      ...desktopEnv(home, display, ssh?.busAddress ?? bus.address),
      ...Object.fromEntries((process.env.XENV ?? '').split(',').filter(Boolean).map((kv) => kv.split('='))),
    };
    mkdirSync(join(home, 'config', 'Parlowen'), { recursive: true });
    writeFile(join(home, 'config', 'Parlowen', 'servers.toml'), SETTINGS_TOML + (ssh?.server ?? ''));
    writeFile(join(home, '.bashrc'), BASHRC);
    writeFile(join(home, 'f'), FLOOD_SCRIPT);
    execFileSync('ln', ['-s', join(root, 'mixed.txt'), join(home, 'mixed.txt')]);
    screen = new ScreenHelper(spawnTied([SCREEN_HELPER, join(dir, 'screen', 'Xvfb_screen0')], { env: { ...process.env, DISPLAY: display }, stdio: ['pipe', 'pipe', 'inherit'] }));

    for (let i = 1; i <= STARTS; i++) {
      const launched = process.hrtime.bigint();
      const started = spawnTied([DESKTOP, '--cwd', home], { env, stdio: ['ignore', 'ignore', 'ignore'] });
      app = started;
      const seen = /^at (\d+)$/.exec(await screen.ask(`colour ${PROMPT_RGB.join(' ')} 400 120000`));
      if (!seen) {
        console.log(`desktop start ${i}: no prompt on the screen within 120 s`);
        return figures;
      }
      const startMs = Number(BigInt(seen[1]) - launched) / 1e6;
      figures.starts.push(startMs);
      await sleep(3000); // settled: the page's start-up work and the shell's rc are done
      const pids = [started.pid!, ...descendants(started.pid!)];
      const byName = new Map<string, number>();
      for (const pid of pids) byName.set(comm(pid), (byName.get(comm(pid)) ?? 0) + pssKiB(pid));
      const total = pids.reduce((sum, pid) => sum + pssKiB(pid), 0);
      // The tree starts with setpriv, which replaced itself with the program.
      const main = rssKiB(started.pid!);
      const parts = [...byName.entries()].sort((a, b) => b[1] - a[1]).map(([n, k]) => `${n} ${(k / 1024).toFixed(1)}`).join(', ');
      figures.memory.push(`all processes ${(total / 1024).toFixed(1)} MiB PSS (${parts}); the back end's own process ${(main / 1024).toFixed(1)} MiB RSS, ${(pssKiB(started.pid!) / 1024).toFixed(1)} MiB PSS`);
      console.log(`desktop start ${i}  ${ms(startMs)} to the first prompt drawn${i === 1 ? '  (first: cold caches of the web view)' : ''}`);
      console.log(`desktop memory ${i}  ${figures.memory[figures.memory.length - 1]}`);
      if (i === STARTS) break;
      started.kill('SIGTERM');
      await new Promise((res) => started.once('exit', res));
    }

    // The output: typed at the prompt, then the Enter, until the last line is on the screen.
    // Without a window manager nothing has the keyboard focus until a click on the terminal.
    const prompt = /^box (\d+) (\d+) (\d+) (\d+)$/.exec(await screen.ask(`where ${PROMPT_RGB.join(' ')}`));
    if (prompt) await screen.ask(`click ${Number(prompt[1]) + Number(prompt[3]) + 40} ${Number(prompt[2]) + 4}`);
    await sleep(300);
    // As many floods as the page's runs, so that one slow or fast flood does not decide the
    // rate. The screen is cleared before each one after the first (the end line of the last must
    // go), and the last leaves the prompt at the foot of the pane, clear of its buttons.
    const floods: number[] = [];
    for (let run = 1; run <= Math.max(1, RUNS); run++) {
      if (run > 1) {
        await screen.ask('type clear');
        await screen.ask('key Return');
        await sleep(500);
        if ((await screen.ask(`where ${MARK_RGB.join(' ')}`)) !== 'none') {
          console.log(`desktop output ${run}: the last flood's end line is still on the screen; no more floods`);
          break;
        }
      }
      await screen.ask('type sh f');
      const flood = await screen.timed(`key-colour Return ${MARK_RGB.join(' ')} 300 300000`);
      console.log(`desktop output ${run}  ${flood === undefined ? 'the last line never showed' : `${(flood / 1000).toFixed(3)} s, ${(MIB / (flood / 1000)).toFixed(1)} MiB/s`}`);
      if (flood === undefined) break;
      floods.push(flood);
      await sleep(1000);
    }
    const flood = floods.length > 0 ? median(floods) : undefined;
    figures.flood = flood;
    const rates = Number.isFinite(chromiumFlood) ? floods.map((f) => chromiumFlood / f).sort((a, b) => a - b) : [];
    console.log(`desktop output  ${flood === undefined ? 'no flood reached its end' : `median ${(flood / 1000).toFixed(3)} s of ${floods.length}, ${(MIB / (flood / 1000)).toFixed(1)} MiB/s${rates.length > 0 ? `; rate against Chromium's page (its median) ${(chromiumFlood / flood).toFixed(2)}, all ${rates.map((r) => r.toFixed(2)).join(', ')}` : ''}`}`);
    await sleep(1000);

    if (!(await keysAtPrompt(screen, 'desktop keys', 'local shell', PROMPT_RGB, figures.keys)) || !ssh) return figures;

    const clickAt = prompt ? `${Number(prompt[1]) + Number(prompt[3]) + 40} ${Number(prompt[2]) + 4}` : '640 400';
    if (!(await openSavedServer(screen, 'desktop keys', clickAt, ssh.promptFile))) return figures;
    await keysAtPrompt(screen, 'desktop keys', 'SSH 127.0.0.1', SSH_PROMPT_RGB, figures.sshKeys);
    return figures;
  } finally {
    screen?.stop();
    if (app && app.exitCode === null) {
      app.kill('SIGTERM');
      await new Promise((res) => app!.once('exit', res));
    }
    await bus?.stop();
    xserver.stop();
  }
}

// The same page in a Chromium window on an Xvfb display like the desktop program's, against the
// same test host, typed at and read from the screen the same way: the desktop's peer, X key to
// pixels on both sides.
async function chromiumWindow(root: string, host: TestHost, promptFile: string | undefined): Promise<{ keys: number[]; sshKeys: number[] }> {
  const label = 'Chromium window keys';
  const figures = { keys: [] as number[], sshKeys: [] as number[] };
  if (!existsSync(SCREEN_HELPER)) {
    console.log(`${label}: ${SCREEN_HELPER} is not built; skipped`);
    return figures;
  }
  const dir = join(root, 'window');
  let xserver: XDisplay;
  try {
    xserver = await startScreen(dir);
  } catch (e) {
    console.log(`${label}: ${e instanceof Error ? e.message : String(e)}; skipped`);
    return figures;
  }
  const { display } = xserver;
  let context: Awaited<ReturnType<typeof chromium.launchPersistentContext>> | undefined;
  let screen: ScreenHelper | undefined;
  try {
    screen = new ScreenHelper(spawnTied([SCREEN_HELPER, join(dir, 'screen', 'Xvfb_screen0')], { env: { ...process.env, DISPLAY: display }, stdio: ['pipe', 'pipe', 'inherit'] }));
    // As Chromium runs on a display without a GPU: it draws with its software path. The window
    // fills the screen (kiosk: no tab strip or address bar), as a page of its own would.
    context = await chromium.launchPersistentContext(join(dir, 'profile'), {
      executablePath: CHROMIUM,
      headless: false,
      viewport: null,
      timeout: 60_000,
      env: { ...process.env, DISPLAY: display },
      args: [
        ...CHROMIUM_FLAGS,
        '--window-position=0,0',
        '--window-size=1280,800',
        '--kiosk',
      ],
    });
    const page = context.pages()[0] ?? (await context.newPage());
    await page.addInitScript(() => localStorage.setItem('parlowen.locale', 'en'));
    await page.goto(host.url, { timeout: 30_000 });
    await page.waitForSelector('.app-root', { timeout: 30_000 });
    await page.waitForFunction(() => '__parlowenStore' in window, null, { timeout: 30_000 });
    await openLocalPane(page);
    const seen = await screen.ask(`colour ${PROMPT_RGB.join(' ')} 400 30000`);
    if (!/^at \d+$/.test(seen)) {
      console.log(`${label}  local shell: no prompt on the screen within 30 s; skipped`);
      return figures;
    }
    await sleep(1000);
    // Without a window manager nothing has the keyboard focus until a click on the terminal.
    const prompt = /^box (\d+) (\d+) (\d+) (\d+)$/.exec(await screen.ask(`where ${PROMPT_RGB.join(' ')}`));
    const clickAt = prompt ? `${Number(prompt[1]) + Number(prompt[3]) + 40} ${Number(prompt[2]) + 4}` : '640 400';
    await screen.ask(`click ${clickAt}`);
    await sleep(500);
    if (!(await keysAtPrompt(screen, label, 'local shell', PROMPT_RGB, figures.keys)) || !promptFile) return figures;
    if (await openSavedServer(screen, label, clickAt, promptFile)) await keysAtPrompt(screen, label, 'SSH 127.0.0.1', SSH_PROMPT_RGB, figures.sshKeys);
    return figures;
  } catch (e) {
    console.log(`${label}: failed (${e instanceof Error ? e.message.split('\n')[0] : String(e)}); skipped`);
    return figures;
  } finally {
    screen?.stop();
    await context?.close().catch(() => undefined);
    xserver.stop();
  }
}


function writeFile(path: string, text: string): void {
  const fd = openSync(path, 'w', 0o644);
  writeSync(fd, text);
  closeSync(fd);
  if (path.endsWith('/f')) chmodSync(path, 0o755);
}

// ---- main ---------------------------------------------------------------------------------

async function main(): Promise<void> {
  const root = mkdtempSync(join(tmpdir(), 'parlowen-bench-page-'));
  chmodSync(root, 0o755);
  let host: TestHost | undefined;
  let browser: Browser | undefined;
  let feed: Feed | undefined;
  let sshd: TestSshd | undefined;
  let keyring: Keyring | undefined;
  try {
    const mixed = join(root, 'mixed.txt');
    writeMixedText(mixed, MIB << 20);
    chmodSync(mixed, 0o644);
    execFileSync('ssh-keygen', ['-q', '-t', 'ed25519', '-N', '', '-C', '', '-f', join(root, 'key')]);
    const ssh = testUserExists();
    if (ssh) {
      sshd = await TestSshd.start({ authorizedKeys: readFileSync(join(root, 'key.pub'), 'utf8') });
      // A saved server's key passphrase is looked up in the Secret Service before connecting.
      keyring = await startKeyring();
    }
    const serverLines = sshd
      ? ['', '[[servers]]', 'id = "bench"', 'kind = "ssh"', 'name = "bench"', `host = "${sshd.host}"`, `port = ${sshd.port}`, `user = "${TEST_USER}"`, 'auth = "key"', `keyRef = "${join(root, 'key')}"`, '']
      : [];
    host = await startTestHost({
      files: {
        '.bashrc': BASHRC,
        f: FLOOD_SCRIPT,
        'config/Parlowen/servers.toml': SETTINGS_TOML + serverLines.join('\n'),
      },
      env: { SHELL: '/bin/bash', ...keyring?.env },
    });
    chmodSync(join(host.home, 'f'), 0o755);
    execFileSync('ln', ['-s', mixed, join(host.home, 'mixed.txt')]);
    feed = await startFeed(host.home);
    browser = await launchChromium();
    const { page: app } = await openMain(browser, host, 'en');
    const bare = await browser.context.newPage();

    console.log('page output and keys, Chromium against the test host');
    console.log(`  output: \`cat\` of ${MIB} MiB of mixed text (plain, colours, wide characters), Enter to the last line drawn`);
    console.log('  bare:   the same emulator and options, fed over a WebSocket by a plain pty reader (bench_pty_feed)');
    console.log('  the two take turns going first; rates are MiB of the file per second\n');

    // ---- output ----
    const appTimes: number[] = [];
    const bareTimes: number[] = [];
    const ratios: number[] = [];
    for (let i = 1; PARTS.has('output') && i <= RUNS; i++) {
      const pane = await openLocalPane(app);
      const box = await paneBox(app, pane.paneId);
      const appSize = await paneSize(app, pane.paneId);
      const runApp = async () => {
        await app.bringToFront();
        return PROFILE && i === 1 ? profiled(app, PROFILE, () => appFlood(app, pane)) : appFlood(app, pane);
      };
      const runBare = async () => {
        const size = await openBare(bare, feed!, box);
        if (size !== appSize) console.log(`  (run ${i}: bare page ${size}, pane ${appSize})`);
        await bare.bringToFront();
        const flood = () => bareFlood(bare, host!.home);
        return PROFILE && i === 1 ? profiled(bare, PROFILE.replace(/(\.json)?$/, '.bare$1'), flood) : flood();
      };
      let a: number;
      let b: number;
      if (i % 2 === 1) {
        a = await runApp();
        b = await runBare();
      } else {
        b = await runBare();
        a = await runApp();
      }
      await storeCall(app, 'closeTab', pane.tabId);
      appTimes.push(a);
      bareTimes.push(b);
      ratios.push(b / a);
      const rate = (t: number) => (MIB / (t / 1000)).toFixed(1);
      console.log(`run ${i}  page ${(a / 1000).toFixed(3)} s ${rate(a)} MiB/s   bare ${(b / 1000).toFixed(3)} s ${rate(b)} MiB/s   ratio ${(b / a).toFixed(2)}${i % 2 ? '  (page first)' : '  (bare first)'}  ${appSize}`);
    }
    if (PARTS.has('output')) console.log(`output page/bare per run: ${spread(ratios)}  (target: at least 0.90)\n`);

    // ---- a key in another pane during the flood ----
    if (PARTS.has('flood')) {
      const pane = await openLocalPane(app);
      await storeCall(app, 'splitActive', 'row');
      const second = (await panes(app)).filter((p) => p.tabId === pane.tabId).find((p) => p.paneId !== pane.paneId)!;
      await waitForPaneStatus(app, second.paneId, 'connected');
      await waitForPaneText(app, second.paneId, PROMPT_MARK);
      await app.bringToFront();
      await focusPane(app, pane.paneId);
      await app.keyboard.type('sh f');
      let done = false;
      const drawn = drawnAt(app, paneRows(pane.paneId), MARK_TEXT).then(() => (done = true));
      await app.keyboard.press('Enter');
      await sleep(300);
      await focusPane(app, second.paneId);
      const samples: number[] = [];
      let lost = 0;
      while (!done) {
        const t = await keySample(app, paneRows(second.paneId), samples.length);
        if (t >= 0) samples.push(t);
        else lost++;
        await sleep(100);
      }
      await drawn;
      await storeCall(app, 'closeTab', pane.tabId);
      console.log(`key in a second pane during the flood: median ${ms(median(samples))}, p90 ${ms(p90(samples))}, longest ${ms(Math.max(...samples))} (${samples.length} keys${lost ? `, ${lost} without an echo in 2 s` : ''}; target: within 50 ms)\n`);
    }

    // ---- keys ----
    const keyRuns: { name: string; appArgs: () => Promise<AppPane>; bareArgv: string[]; ready: RegExp }[] = [
      { name: 'local shell', appArgs: () => openLocalPane(app), bareArgv: ['bash'], ready: new RegExp(PROMPT_MARK) },
    ];
    if (sshd) {
      keyRuns.push({
        name: 'SSH 127.0.0.1',
        appArgs: async () => {
          const entry = await app.evaluate(() =>
            (window as unknown as { __parlowenStore: { getState(): { servers: { id: string }[] } } }).__parlowenStore.getState().servers.find((s) => s.id === 'bench'),
          );
          const tabId = (await storeCall(app, 'openSshTab', entry)) as string;
          const pane = (await panes(app)).find((p) => p.tabId === tabId)!;
          await waitForPaneStatus(app, pane.paneId, 'connected');
          await waitForPaneText(app, pane.paneId, `${TEST_USER}@`);
          await sleep(500);
          return { tabId, paneId: pane.paneId };
        },
        bareArgv: ['ssh', '-q', '-tt', '-F', '/dev/null', '-o', 'BatchMode=yes', '-o', 'StrictHostKeyChecking=no', '-o', 'UserKnownHostsFile=/dev/null', '-o', 'IdentitiesOnly=yes', '-o', `Ciphers=${CIPHER}`, '-i', join(root, 'key'), '-p', String(sshd.port), `${TEST_USER}@${sshd.host}`],
        ready: new RegExp(`${TEST_USER}@`),
      });
    } else {
      console.log(`(no account ${TEST_USER}: the SSH keys are left out; scripts/test-users.sh makes it, as root)`);
    }
    const keyFigures: Record<string, number> = {};
    for (const run of PARTS.has('keys') ? keyRuns : []) {
      const pane = await run.appArgs();
      const box = await paneBox(app, pane.paneId);
      await openBare(bare, feed, box);
      await bareShell(bare, run.bareArgv, run.ready);
      const appKeys: number[] = [];
      const bareKeys: number[] = [];
      // Blocks of ten keys a side, in turns.
      for (let done = 0; done < KEYS; done += 10) {
        await app.bringToFront();
        await focusPane(app, pane.paneId);
        for (let i = 0; i < 10; i++) {
          const t = await keySample(app, paneRows(pane.paneId), done + i);
          if (t >= 0) appKeys.push(t);
        }
        await bare.bringToFront();
        await bare.focus('#term textarea.xterm-helper-textarea');
        for (let i = 0; i < 10; i++) {
          const t = await keySample(bare, '#term .xterm-rows', done + i);
          if (t >= 0) bareKeys.push(t);
        }
      }
      await storeCall(app, 'closeTab', pane.tabId);
      const diff = median(appKeys) - median(bareKeys);
      keyFigures[run.name] = median(appKeys);
      console.log(`keys ${run.name}: page median ${ms(median(appKeys))} p90 ${ms(p90(appKeys))} (${appKeys.length}), bare median ${ms(median(bareKeys))} p90 ${ms(p90(bareKeys))} (${bareKeys.length})`);
      console.log(`  page - bare: median ${diff >= 0 ? '+' : ''}${ms(diff)}; less the 5 ms batching rule ${ms(diff - 5)}  (target: under 5 ms)`);
    }
    console.log('');

    // ---- idle, against xterm ----
    if (PARTS.has('idle')) {
      if (!existsSync(DESKTOP)) console.log(`idle: ${DESKTOP} is not built; skipped`);
      else {
        const ssh = sshd ? { host: sshd.host, port: sshd.port, user: TEST_USER, key: join(root, 'key'), busAddress: keyring?.env.DBUS_SESSION_BUS_ADDRESS } : undefined;
        await idleBench({ desktop: DESKTOP, dir: join(root, 'idle'), ssh, seconds: IDLE_SECONDS, rounds: IDLE_ROUNDS, hold: Number(process.env.BENCH_IDLE_HOLD ?? 0) });
      }
      console.log('');
    }

    // ---- the desktop window, and the page in a Chromium window beside it ----
    if (!PARTS.has('desktop') && !PARTS.has('window')) return;
    // The test account's shell sources this for the prompt the screen finds: on a cleared screen
    // and off the pane's first line, where the pane's own buttons are drawn.
    const promptFile = join(root, 'prompt');
    writeFile(
      promptFile,
      [
        `if [ "$(id -un)" = "${TEST_USER}" ]; then`,
        "printf '\\033[H\\033[2J\\n'",
        'unset HISTFILE',
        `PS1='\\[\\e[48;2;${SSH_PROMPT_RGB.join(';')}m\\e[38;2;0;0;0m\\] ${PROMPT_MARK} \\[\\e[0m\\] \\$ '`,
        'fi',
        '',
      ].join('\n'),
    );
    let d: DesktopFigures | undefined;
    if (PARTS.has('desktop')) {
      console.log('desktop window under Xvfb (typed through XTEST, read from the frame buffer)');
      d = await desktop(root, median(appTimes), sshd ? { server: serverLines.join('\n'), busAddress: keyring?.env.DBUS_SESSION_BUS_ADDRESS, promptFile } : undefined);
      if (d && d.starts.length > 0) console.log(`desktop start-up to the first prompt: ${d.starts.map((v) => ms(v)).join(', ')}; median ${ms(median(d.starts))}`);
      console.log('');
    }
    let w: { keys: number[]; sshKeys: number[] } | undefined;
    if (PARTS.has('window')) {
      // The headless pages are done with; the window is the test host's only client.
      await app.close();
      await bare.close();
      console.log('the page in a Chromium window under Xvfb (typed through XTEST, read from the frame buffer)');
      w = await chromiumWindow(root, host, sshd ? promptFile : undefined);
      console.log('');
    }
    for (const [name, desk, win] of [
      ['local shell', d?.keys, w?.keys],
      ['SSH 127.0.0.1', d?.sshKeys, w?.sshKeys],
    ] as const) {
      if (desk?.length && win?.length) {
        console.log(`desktop keys against the Chromium window (${name}): ${ms(median(desk))} against ${ms(median(win))}, median; X key to pixels on both`);
      }
      // Chromium's headless figure runs from the page's key-down to the changed text, before
      // it is painted: not alike with either window's, so it is printed as it is.
      if ((desk?.length || win?.length) && keyFigures[name] !== undefined) {
        console.log(`headless Chromium's page keys (${name}): median ${ms(keyFigures[name])} (key-down to text)`);
      }
    }
  } finally {
    await browser?.close();
    feed?.stop();
    host?.cleanup();
    await sshd?.stop();
    await keyring?.stop();
    rmSync(root, { recursive: true, force: true });
  }
}

main().then(
  () => process.exit(0),
  (e: unknown) => {
    console.error(e);
    process.exit(1);
  },
);
