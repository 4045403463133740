// Idle cost: the desktop program with four tabs (three local shells and an SSH session on
// 127.0.0.1) in which nothing happens, against xterm with the same four (four windows: three
// local shells and one `ssh` to the same server). Each runs on an X display of its own under a
// window manager (openbox), as users run them; both are measured over the same windows of time,
// so that whatever else the machine does weighs on both alike. The figure is the CPU time, user
// and system, of the program and of every process it started (for us the web view's processes
// and the shells, for xterm its shells and `ssh`), as a share of one core: with the window
// focused by a click into it and its cursor blinking, then with another program's window
// clicked, so that none of theirs has the focus. The X servers' own time is printed beside it;
// it is not in the figure.
import { execFileSync, type ChildProcess } from 'node:child_process';
import { mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { BASHRC } from '../../tests/e2e/page.js';
import { descendants, sleep, spawnTied, startSessionBus, type SessionBus, type XDisplay } from '../../tests/e2e/services.js';
import { comm, desktopEnv, startScreen } from './display.js';

export interface IdleSsh {
  host: string;
  port: number;
  user: string;
  key: string; // a private key without passphrase that the server takes
  busAddress?: string; // the bus of the Secret Service the desktop program looks the key's passphrase up in
}

export interface IdleOptions {
  desktop: string; // the desktop program
  dir: string; // a scratch folder of its own
  ssh?: IdleSsh;
  seconds: number; // one measuring window
  rounds: number; // windows per scenario
  hold?: number; // seconds to wait once all is ready, to look at it with other tools
}

// The other program's window, in the screen's bottom right corner.
const OTHER = { size: 64 } as const;

const CLOCK_TICKS = Number(execFileSync('getconf', ['CLK_TCK'], { encoding: 'utf8' }).trim()) || 100;
// Guards against a program that never gets ready, not a measure of speed.
const READY_LIMIT_MS = 60_000;

// User and system time of a process so far, in clock ticks; undefined once it is gone.
function ticks(pid: number): number | undefined {
  try {
    const stat = readFileSync(`/proc/${pid}/stat`, 'utf8');
    const f = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
    return Number(f[11]) + Number(f[12]);
  } catch {
    return undefined;
  }
}

type Sample = Map<number, { name: string; ticks: number }>;

function sample(roots: number[]): Sample {
  const out: Sample = new Map();
  for (const pid of roots.flatMap((r) => [r, ...descendants(r)])) {
    const t = ticks(pid);
    if (t !== undefined) out.set(pid, { name: comm(pid), ticks: t });
  }
  return out;
}

interface Usage {
  total: number; // per cent of one core
  byName: Map<string, number>;
}

// A process that appeared between the two samples counts with all its time.
function usage(before: Sample, after: Sample, seconds: number): Usage {
  const byName = new Map<string, number>();
  let total = 0;
  for (const [pid, { name, ticks: t }] of after) {
    const share = ((t - (before.get(pid)?.ticks ?? 0)) / CLOCK_TICKS / seconds) * 100;
    byName.set(name, (byName.get(name) ?? 0) + share);
    total += share;
  }
  return { total, byName };
}

const pct = (v: number): string => `${v.toFixed(2)} %`;
const parts = (u: Usage): string =>
  [...u.byName.entries()]
    .filter(([, v]) => v > 0)
    .sort((a, b) => b[1] - a[1])
    .map(([n, v]) => `${n} ${v.toFixed(2)}`)
    .join(', ') || 'nothing';
const median = (values: number[]): number => {
  const s = [...values].sort((a, b) => a - b);
  return s.length % 2 ? s[(s.length - 1) / 2] : (s[s.length / 2 - 1] + s[s.length / 2]) / 2;
};

// Client connections to the server's port that are established, as /proc/net/tcp lists them.
function connectionsTo(port: number): number {
  const hex = port.toString(16).toUpperCase().padStart(4, '0');
  return readFileSync('/proc/net/tcp', 'utf8')
    .split('\n')
    .slice(1)
    .map((l) => l.trim().split(/\s+/))
    .filter((f) => f.length > 3 && f[2].endsWith(`:${hex}`) && f[3] === '01').length;
}

function home(dir: string, files: Record<string, string>): string {
  const h = join(dir, 'home');
  mkdirSync(join(h, 'config', 'Parlowen'), { recursive: true, mode: 0o700 });
  for (const [path, text] of Object.entries(files)) writeFileSync(join(h, path), text);
  return h;
}

const sshArgs = (s: IdleSsh): string[] => [
  'ssh', '-q', '-tt', '-F', '/dev/null', '-o', 'BatchMode=yes', '-o', 'StrictHostKeyChecking=no',
  '-o', 'UserKnownHostsFile=/dev/null', '-o', 'IdentitiesOnly=yes', '-i', s.key, '-p', String(s.port), `${s.user}@${s.host}`,
];

class Display {
  private constructor(
    readonly xvfb: XDisplay,
    private readonly others: ChildProcess[],
  ) {}

  get name(): string {
    return this.xvfb.display;
  }

  // The screen with its window manager, and a small window of another program in a corner,
  // which a click gives the focus to.
  static async start(dir: string): Promise<Display> {
    const xvfb = await startScreen(dir);
    const env = { PATH: process.env.PATH, HOME: dir, DISPLAY: xvfb.display };
    const d = new Display(xvfb, [spawnTied(['openbox', '--sm-disable'], { env, stdio: 'ignore' })]);
    if (!(await until('the window manager did not start', () => d.managed()))) {
      d.stop();
      throw new Error('no window manager');
    }
    d.others.push(spawnTied(['xlogo', '-geometry', `${OTHER.size}x${OTHER.size}-0-0`], { env, stdio: 'ignore' }));
    return d;
  }

  xdo(...args: string[]): string {
    return execFileSync('xdotool', args, { env: { ...process.env, DISPLAY: this.name }, encoding: 'utf8', stdio: ['ignore', 'pipe', 'ignore'] }).trim();
  }

  // A window manager runs: it publishes its desktops on the root window.
  private managed(): boolean {
    try {
      return Number(this.xdo('get_num_desktops')) > 0;
    } catch {
      return false;
    }
  }

  // The windows of a class, or of a process; none yet gives an empty list.
  windows(...search: string[]): string[] {
    try {
      return this.xdo('search', '--onlyvisible', ...search).split('\n').filter(Boolean);
    } catch {
      return [];
    }
  }

  // The other program's window.
  other(): string | undefined {
    return this.windows('--class', '^XLogo$')[0];
  }

  // Raises `window` and clicks into its middle, as a user gives it the focus; true when the
  // window manager then gave it the focus.
  async click(window: string): Promise<boolean> {
    const geometry = Object.fromEntries(
      this.xdo('getwindowgeometry', '--shell', window)
        .split('\n')
        .map((line) => line.split('=')),
    );
    this.xdo('windowraise', window);
    await sleep(300);
    this.xdo('mousemove', String(Number(geometry.X) + Math.floor(Number(geometry.WIDTH) / 2)), String(Number(geometry.Y) + Math.floor(Number(geometry.HEIGHT) / 2)));
    this.xdo('click', '1');
    await sleep(500);
    try {
      return this.xdo('getwindowfocus') === window;
    } catch {
      return false;
    }
  }

  stop(): void {
    for (const p of this.others) p.kill();
    this.xvfb.stop();
  }
}

async function until(what: string, ready: () => boolean): Promise<boolean> {
  const give = Date.now() + READY_LIMIT_MS;
  while (!ready()) {
    if (Date.now() > give) {
      console.log(`idle: ${what} within ${READY_LIMIT_MS / 1000} s; skipped`);
      return false;
    }
    await sleep(250);
  }
  return true;
}

export async function idleBench(o: IdleOptions): Promise<void> {
  if (!o.ssh) {
    console.log('idle: no SSH server for the fourth tab; skipped');
    return;
  }
  const missing = ['xterm', 'openbox', 'xlogo'].filter((tool) => {
    try {
      execFileSync('sh', ['-c', `command -v ${tool}`], { stdio: 'ignore' });
      return false;
    } catch {
      return true;
    }
  });
  if (missing.length > 0) {
    console.log(`idle: ${missing.join(', ')} not installed (scripts/setup.sh installs them); skipped`);
    return;
  }
  const ssh = o.ssh;
  console.log(`idle: four tabs (three local shells, SSH on ${ssh.host}) against four xterm windows (three bash, one ssh), nothing happening`);
  console.log(`  each under openbox; focused by a click into the window, unfocused by a click on another program's window`);
  console.log(`  CPU time of each program and what it started, per cent of one core, over ${o.seconds} s windows, both in the same windows`);
  const stops: (() => void | Promise<void>)[] = [];
  try {
    // The desktop program: the tabs are its pinned ones, the SSH tab last and shown.
    const ours = await Display.start(join(o.dir, 'desktop'));
    stops.push(() => ours.stop());
    let bus: SessionBus | undefined;
    if (!ssh.busAddress) {
      bus = await startSessionBus(join(o.dir, 'desktop'));
      stops.push(() => bus!.stop());
    }
    const server = ['[[servers]]', 'id = "bench"', 'kind = "ssh"', 'name = "bench"', `host = "${ssh.host}"`, `port = ${ssh.port}`, `user = "${ssh.user}"`, 'auth = "key"', `keyRef = "${ssh.key}"`];
    const toml = ['version = 1', '', '[settings]', 'startupMode = "pinned"', 'pinnedServers = ["local", "local", "local", "bench"]', '', ...server, ''].join('\n');
    const ourHome = home(join(o.dir, 'desktop'), { '.bashrc': BASHRC, 'config/Parlowen/servers.toml': toml });
    const env = desktopEnv(ourHome, ours.name, ssh.busAddress ?? bus!.address);
    const app = spawnTied([o.desktop], { env, stdio: ['ignore', 'ignore', 'ignore'] });
    stops.push(async () => {
      if (app.exitCode !== null) return;
      app.kill('SIGTERM');
      await new Promise((res) => app.once('exit', res));
    });

    // xterm: four windows with a blinking cursor, as ours blinks by default.
    const theirs = await Display.start(join(o.dir, 'xterm'));
    stops.push(() => theirs.stop());
    const xtermHome = home(join(o.dir, 'xterm'), { '.bashrc': BASHRC });
    const xenv = { PATH: process.env.PATH, HOME: xtermHome, SHELL: '/bin/bash', DISPLAY: theirs.name };
    const xterms = [
      ...[0, 1, 2].map(() => ['bash']),
      sshArgs(ssh),
    ].map((argv) => spawnTied(['xterm', '-bc', '-geometry', '140x45', '-e', ...argv], { env: xenv, stdio: 'ignore' }));
    stops.push(() => xterms.forEach((x) => x.kill('SIGTERM')));

    // Ready: every window shown, both SSH sessions connected and three shells on each side.
    const shells = (pid: number) => descendants(pid).filter((p) => comm(p) === 'bash').length;
    const shown = () => ours.windows('--class', '^Parlowen$').length > 0 && theirs.windows('--class', '^XTerm$').length === 4 && !!ours.other() && !!theirs.other();
    if (!(await until('the desktop window, xterm and the other windows did not all show', shown))) return;
    if (!(await until('the SSH sessions did not both connect', () => connectionsTo(ssh.port) >= 2))) return;
    if (!(await until('the local shells did not all start', () => shells(app.pid!) >= 3 && xterms.slice(0, 3).every((x) => shells(x.pid!) >= 1)))) return;
    await sleep(5000); // the page's start-up work done
    if (o.hold) {
      console.log(`idle: holding ${o.hold} s; Parlowen ${app.pid} on ${ours.name}, xterm ${xterms.map((x) => x.pid).join(' ')} on ${theirs.name}`);
      await sleep(o.hold * 1000);
    }

    const ourWindow = ours.windows('--class', '^Parlowen$')[0];
    const sshWindow = theirs.windows('--pid', String(xterms[3].pid))[0];
    const scenarios = [
      { name: 'focused, cursor blinking', focus: true, target: 1 },
      { name: 'unfocused', focus: false, target: 0.3 },
    ];
    for (const s of scenarios) {
      const clicked = [
        await ours.click(s.focus ? ourWindow : ours.other()!),
        await theirs.click(s.focus ? sshWindow : theirs.other()!),
      ];
      if (clicked.includes(false)) {
        console.log(`idle ${s.name}: a click did not give its window the focus (${clicked.map((c) => (c ? 'yes' : 'no')).join(', ')}); skipped`);
        continue;
      }
      await sleep(5000); // past what a change of focus redraws
      const mine: number[] = [];
      const peer: number[] = [];
      for (let r = 1; r <= o.rounds; r++) {
        const before = { us: sample([app.pid!]), xt: sample(xterms.map((x) => x.pid!)), x1: ticks(ours.xvfb.pid) ?? 0, x2: ticks(theirs.xvfb.pid) ?? 0 };
        await sleep(o.seconds * 1000);
        const us = usage(before.us, sample([app.pid!]), o.seconds);
        const xt = usage(before.xt, sample(xterms.map((x) => x.pid!)), o.seconds);
        const server = (pid: number, t0: number) => pct((((ticks(pid) ?? t0) - t0) / CLOCK_TICKS / o.seconds) * 100);
        mine.push(us.total);
        peer.push(xt.total);
        console.log(`idle ${s.name} ${r}  Parlowen ${pct(us.total)} (${parts(us)})   xterm ${pct(xt.total)} (${parts(xt)})   X servers ${server(ours.xvfb.pid, before.x1)} and ${server(theirs.xvfb.pid, before.x2)}`);
      }
      console.log(`idle ${s.name}: Parlowen median ${pct(median(mine))} of one core, xterm ${pct(median(peer))}  (target: under ${s.target} %)`);
    }
  } finally {
    for (const stop of stops.reverse()) await stop();
  }
}
