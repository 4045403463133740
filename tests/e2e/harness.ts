// Shared pieces of the end-to-end tests: a test host in a private home, Debian's Chromium
// with a fresh profile, and a scripted bridge client that talks to the host like a page.
import { spawn, type ChildProcess } from 'node:child_process';
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { createInterface } from 'node:readline';
import { chromium, type BrowserContext } from 'playwright-core';
import WebSocket from 'ws';

export const REPO = process.env.PARLOWEN_ROOT ?? resolve(process.cwd(), '..');
export const TESTHOST = process.env.PARLOWEN_TESTHOST ?? join(REPO, 'build', 'parlowen-testhost');
export const CHROMIUM = process.env.PARLOWEN_CHROMIUM ?? '/usr/bin/chromium';

// Guards against a hung process, not a measure of speed.
const START_LIMIT_MS = 60_000;

export interface TestHost {
  url: string; // the page address, token included
  origin: string; // http://127.0.0.1:PORT
  port: number;
  token: string;
  home: string;
  process: ChildProcess;
  stderr: () => string;
  // Sends SIGTERM and resolves with the exit code (or the signal name if it died of one).
  stop: () => Promise<number | string>;
  cleanup: () => void;
}

export interface TestHostOptions {
  // Further command-line arguments (such as --cwd).
  args?: string[];
  // Further environment variables (such as SHELL, or the bus of a keyring).
  env?: Record<string, string>;
  // Files to create in the private home before the start, by path relative to it: the
  // configuration lives under config/Parlowen/servers.toml.
  files?: Record<string, string>;
  // The home of an earlier test host that was stopped, for a restart of the program.
  home?: string;
}

export async function startTestHost(options: TestHostOptions = {}): Promise<TestHost> {
  const home = options.home ?? mkdtempSync(join(tmpdir(), 'parlowen-e2e-'));
  const dirs = { XDG_CONFIG_HOME: 'config', XDG_DATA_HOME: 'data', XDG_CACHE_HOME: 'cache', XDG_STATE_HOME: 'state', XDG_RUNTIME_DIR: 'run' };
  const env: NodeJS.ProcessEnv = { ...process.env, HOME: home };
  for (const [name, sub] of Object.entries(dirs)) {
    env[name] = join(home, sub);
    mkdirSync(env[name]!, { recursive: true, mode: 0o700 });
  }
  Object.assign(env, options.env);
  for (const [path, text] of Object.entries(options.files ?? {})) {
    mkdirSync(dirname(join(home, path)), { recursive: true, mode: 0o700 });
    writeFileSync(join(home, path), text, { mode: 0o600 });
  }

  const child = spawn(TESTHOST, ['--port', '0', ...(options.args ?? [])], { env, stdio: ['ignore', 'pipe', 'pipe'] });
  let errText = '';
  child.stderr!.setEncoding('utf8').on('data', (d: string) => (errText += d));
  const exited = new Promise<number | string>((res) => child.once('exit', (code, sig) => res(code ?? sig ?? -1)));

  const fail = (e: Error): never => {
    if (child.exitCode === null && child.signalCode === null) child.kill('SIGKILL');
    rmSync(home, { recursive: true, force: true });
    throw e;
  };
  const line = await new Promise<string>((res, rej) => {
    const timer = setTimeout(() => rej(new Error(`test host printed no address in time\n${errText}`)), START_LIMIT_MS);
    const lines = createInterface({ input: child.stdout! });
    lines.once('line', (l) => {
      clearTimeout(timer);
      res(l);
    });
    child.once('error', (e) => {
      clearTimeout(timer);
      rej(new Error(`cannot start ${TESTHOST}: ${e.message}`));
    });
    void exited.then((code) => {
      clearTimeout(timer);
      rej(new Error(`test host exited (${code}) before printing its address\n${errText}`));
    });
  }).catch(fail);
  const m = /^PARLOWEN_TESTHOST (http:\/\/127\.0\.0\.1:(\d+))\/\?token=(\S+)$/.exec(line);
  if (!m) fail(new Error(`unexpected first line from the test host: ${JSON.stringify(line)}`));
  const [, origin, port, token] = m!;

  return {
    url: `${origin}/?token=${token}`,
    origin,
    port: Number(port),
    token: decodeURIComponent(token),
    home,
    process: child,
    stderr: () => errText,
    stop: async () => {
      if (child.exitCode === null && child.signalCode === null) child.kill('SIGTERM');
      return exited;
    },
    cleanup: () => {
      if (child.exitCode === null && child.signalCode === null) child.kill('SIGKILL');
      rmSync(home, { recursive: true, force: true });
    },
  };
}

export interface Browser {
  context: BrowserContext;
  close: () => Promise<void>;
}

// The flags every Chromium of the tests and benchmarks runs with: no GPU, no sandbox (root in
// a container), and nothing that reaches beyond loopback on its own.
export const CHROMIUM_FLAGS: readonly string[] = [
  '--no-sandbox',
  '--disable-gpu',
  '--disable-quic',
  '--no-first-run',
  '--disable-background-networking',
  '--disable-component-update',
  '--disable-sync',
];

export async function launchChromium(): Promise<Browser> {
  const profile = mkdtempSync(join(tmpdir(), 'parlowen-chromium-'));
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: CHROMIUM,
    headless: true,
    args: ['--headless=new', ...CHROMIUM_FLAGS],
  });
  // Clicks and waits give up only after the same hang guard as the page's own waits: a busy
  // two-core machine can take seconds to lay out a page.
  context.setDefaultTimeout(60_000);
  return {
    context,
    close: async () => {
      await context.close();
      rmSync(profile, { recursive: true, force: true });
    },
  };
}

// A bridge client outside the page, for driving the host's test commands.
export class BridgeClient {
  private nextId = 1;
  private readonly pending = new Map<number, { res: (v: unknown) => void; rej: (e: unknown) => void }>();

  private constructor(private readonly ws: WebSocket) {
    ws.on('message', (data) => {
      const msg = JSON.parse(String(data)) as { id?: number; ok?: unknown; err?: string };
      if (typeof msg.id !== 'number') return;
      const call = this.pending.get(msg.id);
      this.pending.delete(msg.id);
      if (!call) return;
      if ('ok' in msg) call.res(msg.ok);
      else call.rej(msg.err);
    });
    ws.on('close', () => {
      for (const call of this.pending.values()) call.rej('bridge closed');
      this.pending.clear();
    });
  }

  static async connect(host: TestHost, label: string): Promise<BridgeClient> {
    const query = new URLSearchParams({ token: host.token, label });
    const ws = new WebSocket(`ws://127.0.0.1:${host.port}/bridge?${query}`);
    await new Promise<void>((res, rej) => {
      ws.once('open', () => res());
      ws.once('error', rej);
      ws.once('unexpected-response', (_req, resp) => rej(new Error(`bridge refused: HTTP ${resp.statusCode}`)));
    });
    return new BridgeClient(ws);
  }

  call(cmd: string, args: Record<string, unknown> = {}): Promise<unknown> {
    const id = this.nextId++;
    return new Promise((res, rej) => {
      this.pending.set(id, { res, rej });
      this.ws.send(JSON.stringify({ id, cmd, args }));
    });
  }

  close(): void {
    this.ws.close();
  }
}
