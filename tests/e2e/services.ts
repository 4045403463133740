// Services the end-to-end tests start for themselves: a private X display (Xvfb), a private
// D-Bus session with a Secret Service (gnome-keyring), and a real OpenSSH sshd on 127.0.0.1
// with its own host key. Every
// process is started through `setpriv --pdeathsig KILL`, so it dies with the test runner even
// when a test is killed, and each is stopped by the test that started it.
import { execFileSync, spawn, type ChildProcess } from 'node:child_process';
import { chmodSync, mkdirSync, mkdtempSync, openSync, closeSync, readdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { createServer } from 'node:net';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { REPO } from './harness.js';

// Guards against a hung service, not a measure of speed.
const READY_LIMIT_MS = 60_000;

export const sleep = (ms: number) => new Promise<void>((res) => setTimeout(res, ms));

// Starts a program that dies with this process.
export function spawnTied(argv: string[], opts: Parameters<typeof spawn>[2] = {}): ChildProcess {
  return spawn('setpriv', ['--pdeathsig', 'KILL', '--', ...argv], opts);
}

async function until<T>(what: string, probe: () => T | undefined | Promise<T | undefined>): Promise<T> {
  const give = Date.now() + READY_LIMIT_MS;
  for (;;) {
    const v = await probe();
    if (v !== undefined) return v;
    if (Date.now() > give) throw new Error(`${what} did not become ready`);
    await sleep(50);
  }
}

// Every process below `root`, found through the parent ids in /proc.
export function descendants(root: number): number[] {
  const children = new Map<number, number[]>();
  for (const name of readdirSync('/proc')) {
    if (!/^\d+$/.test(name)) continue;
    let stat: string;
    try {
      stat = readFileSync(`/proc/${name}/stat`, 'utf8');
    } catch {
      continue;
    }
    const ppid = Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]);
    children.set(ppid, [...(children.get(ppid) ?? []), Number(name)]);
  }
  const found: number[] = [];
  const todo = [root];
  while (todo.length > 0) {
    for (const c of children.get(todo.pop()!) ?? []) {
      found.push(c);
      todo.push(c);
    }
  }
  return found;
}

function kill(pid: number | undefined, signal: NodeJS.Signals = 'SIGKILL'): void {
  if (pid === undefined) return;
  try {
    process.kill(pid, signal);
  } catch {
    // already gone
  }
}

function exited(child: ChildProcess): Promise<void> {
  if (child.exitCode !== null || child.signalCode !== null) return Promise.resolve();
  return new Promise((res) => child.once('exit', () => res()));
}

// ---- X display -----------------------------------------------------------------------------

export interface XDisplay {
  display: string; // ":N"
  pid: number; // the server's, for what it costs
  stop: () => void;
}

// An X server of its own with one screen of the given size; with `fbdir`, the server keeps that
// screen in the file Xvfb_screen0 there (in XWD form), to be read back.
export async function startXvfb(size: { width: number; height: number }, fbdir?: string): Promise<XDisplay> {
  if (fbdir !== undefined) mkdirSync(fbdir, { recursive: true });
  const xvfb = spawnTied(
    ['Xvfb', '-displayfd', '3', '-screen', '0', `${size.width}x${size.height}x24`, ...(fbdir !== undefined ? ['-fbdir', fbdir] : []), '-nolisten', 'tcp'],
    { stdio: ['ignore', 'ignore', 'ignore', 'pipe'] },
  );
  try {
    const display = await new Promise<string>((res, rej) => {
      const timer = setTimeout(() => rej(new Error('Xvfb did not become ready')), READY_LIMIT_MS);
      let text = '';
      const numbers = xvfb.stdio[3] as NodeJS.ReadableStream;
      numbers.setEncoding('utf8');
      numbers.on('data', (d: string) => {
        text += d;
        if (!text.includes('\n')) return;
        clearTimeout(timer);
        res(`:${text.trim()}`);
      });
      xvfb.once('exit', (code) => {
        clearTimeout(timer);
        rej(new Error(`Xvfb exited (${code})`));
      });
    });
    return { display, pid: xvfb.pid!, stop: () => kill(xvfb.pid, 'SIGTERM') };
  } catch (e) {
    kill(xvfb.pid);
    throw e;
  }
}

// ---- D-Bus session and Secret Service -----------------------------------------------------

export interface SessionBus {
  address: string;
  stop: () => Promise<void>;
}

// A private session bus from the tests' own configuration, so nothing is started by bus
// activation.
export async function startSessionBus(dir: string): Promise<SessionBus> {
  const conf = join(REPO, 'tests', 'support', 'session-bus.conf');
  const bus = spawnTied(['dbus-daemon', `--config-file=${conf}`, `--address=unix:path=${join(dir, 'bus')}`, '--nofork', '--print-address=1'], {
    stdio: ['ignore', 'pipe', 'ignore'],
  });
  const address = await new Promise<string>((res, rej) => {
    let text = '';
    bus.stdout!.setEncoding('utf8').on('data', (d: string) => {
      text += d;
      const nl = text.indexOf('\n');
      if (nl >= 0) res(text.slice(0, nl).trim());
    });
    bus.once('exit', (code) => rej(new Error(`dbus-daemon exited (${code})`)));
  });
  return {
    address,
    stop: async () => {
      kill(bus.pid, 'SIGTERM');
      await exited(bus);
    },
  };
}

export interface Keyring {
  // The environment of a program that should use this keyring.
  env: Record<string, string>;
  stop: () => Promise<void>;
}

// gnome-keyring's secrets component with an unlocked login keyring (empty password), in a
// home of its own.
export async function startKeyring(): Promise<Keyring> {
  const root = mkdtempSync(join(tmpdir(), 'parlowen-e2e-keyring-'));
  const dirs: Record<string, string> = { HOME: 'home', XDG_DATA_HOME: 'data', XDG_CONFIG_HOME: 'config', XDG_CACHE_HOME: 'cache', XDG_RUNTIME_DIR: 'run' };
  const env: Record<string, string> = { PATH: process.env.PATH ?? '/usr/bin:/bin' };
  for (const [name, sub] of Object.entries(dirs)) {
    env[name] = join(root, sub);
    mkdirSync(env[name], { mode: 0o700 });
  }
  const bus = await startSessionBus(root);
  env.DBUS_SESSION_BUS_ADDRESS = bus.address;
  const daemon = spawnTied(['gnome-keyring-daemon', '--foreground', '--unlock', '--components=secrets'], {
    env,
    stdio: ['pipe', 'ignore', 'ignore'],
  });
  daemon.stdin!.end('\n');
  const stop = async () => {
    kill(daemon.pid, 'SIGTERM');
    await exited(daemon);
    await bus.stop();
    rmSync(root, { recursive: true, force: true });
  };
  try {
    await until('gnome-keyring-daemon', () => {
      try {
        const out = execFileSync(
          'dbus-send',
          ['--session', '--print-reply', '--dest=org.freedesktop.secrets', '/org/freedesktop/secrets',
            'org.freedesktop.Secret.Service.ReadAlias', 'string:default'],
          { env, encoding: 'utf8', stdio: ['ignore', 'pipe', 'ignore'] },
        );
        return out.includes('/org/freedesktop/secrets/collection/') ? true : undefined;
      } catch {
        return undefined;
      }
    });
  } catch (e) {
    await stop();
    throw e;
  }
  return { env: { DBUS_SESSION_BUS_ADDRESS: bus.address }, stop };
}

// ---- sshd -----------------------------------------------------------------------------------

// The account the SSH tests log in as (scripts/test-users.sh makes it) and its password.
export const TEST_USER = 'parlowen-test';
export const TEST_PASSWORD = 'parlowen-test-pw';

export function testUserExists(): boolean {
  try {
    execFileSync('id', ['-u', TEST_USER], { stdio: 'ignore' });
    return true;
  } catch {
    return false;
  }
}

async function freePort(): Promise<number> {
  return new Promise((res, rej) => {
    const server = createServer();
    server.once('error', rej);
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address() as { port: number };
      server.close(() => res(port));
    });
  });
}

export class TestSshd {
  private child: ChildProcess | undefined;
  private generation = 0;

  private constructor(
    readonly dir: string,
    readonly port: number,
    private readonly authorizedKeys: string | undefined,
  ) {}

  // Listens on 127.0.0.1 only; password logins through PAM for the test account, and key
  // logins too when `authorizedKeys` (public key lines) is given.
  static async start(options: { authorizedKeys?: string } = {}): Promise<TestSshd> {
    const dir = mkdtempSync(join(tmpdir(), 'parlowen-e2e-sshd-'));
    chmodSync(dir, 0o755);
    // sshd refuses to start without its privilege separation folder.
    mkdirSync('/run/sshd', { recursive: true, mode: 0o755 });
    const sshd = new TestSshd(dir, await freePort(), options.authorizedKeys);
    await sshd.launch();
    return sshd;
  }

  // servers.toml with one saved server: the test account on this sshd, signing in by password.
  serversToml(id: string, name: string): string {
    return [
      'version = 1',
      '',
      '[[servers]]',
      `id = "${id}"`,
      'kind = "ssh"',
      `name = "${name}"`,
      `host = "${this.host}"`,
      `port = ${this.port}`,
      `user = "${TEST_USER}"`,
      'auth = "password"',
      '',
    ].join('\n');
  }

  get host(): string {
    return '127.0.0.1';
  }

  log(): string {
    try {
      return readFileSync(join(this.dir, 'sshd.log'), 'utf8');
    } catch {
      return '';
    }
  }

  // "SHA256:…" of the current host key.
  fingerprint(): string {
    const out = execFileSync('ssh-keygen', ['-l', '-E', 'sha256', '-f', `${this.hostKey()}.pub`], { encoding: 'utf8' });
    return out.split(' ')[1];
  }

  // Drops every client connection at once, as a crashed or rebooted server would, and keeps
  // listening.
  killSessions(): number {
    const pids = this.child?.pid === undefined ? [] : descendants(this.child.pid);
    for (const pid of pids) kill(pid);
    return pids.length;
  }

  // Starts again on the same port with a new host key.
  async restartWithNewKey(): Promise<void> {
    await this.stopServer();
    await this.launch();
  }

  async stop(): Promise<void> {
    await this.stopServer();
    rmSync(this.dir, { recursive: true, force: true });
  }

  private hostKey(): string {
    return join(this.dir, `host_ed25519_${this.generation}`);
  }

  private async stopServer(): Promise<void> {
    const child = this.child;
    if (!child?.pid) return;
    kill(child.pid, 'SIGSTOP'); // accepts nothing more while its tree is looked up
    const below = descendants(child.pid);
    kill(child.pid);
    for (const pid of below) kill(pid);
    await exited(child);
    this.child = undefined;
  }

  private async launch(): Promise<void> {
    this.generation++;
    execFileSync('ssh-keygen', ['-q', '-t', 'ed25519', '-N', '', '-C', '', '-f', this.hostKey()]);
    const conf = join(this.dir, 'sshd_config');
    const keys = join(this.dir, 'authorized_keys');
    if (this.authorizedKeys !== undefined) writeFileSync(keys, this.authorizedKeys, { mode: 0o644 });
    writeFileSync(
      conf,
      [
        'ListenAddress 127.0.0.1',
        `Port ${this.port}`,
        `HostKey ${this.hostKey()}`,
        'PidFile none',
        'UsePAM yes',
        'PasswordAuthentication yes',
        'KbdInteractiveAuthentication yes',
        ...(this.authorizedKeys !== undefined
          ? ['PubkeyAuthentication yes', `AuthorizedKeysFile ${keys}`, 'StrictModes no']
          : ['PubkeyAuthentication no']),
        'PermitRootLogin no',
        'PermitTTY yes',
        'PrintMotd no',
        'PrintLastLog no',
        'LogLevel VERBOSE',
        'Subsystem sftp /usr/lib/openssh/sftp-server',
        '',
      ].join('\n'),
    );
    const logFd = openSync(join(this.dir, 'sshd.log'), 'w');
    this.child = spawnTied(['/usr/sbin/sshd', '-D', '-e', '-f', conf], { stdio: ['ignore', logFd, logFd] });
    closeSync(logFd);
    const ready = `Server listening on 127.0.0.1 port ${this.port}`;
    const child = this.child;
    await until('sshd', () => {
      if (child.exitCode !== null) throw new Error(`sshd did not start:\n${this.log()}`);
      return this.log().includes(ready) ? true : undefined;
    });
  }
}
