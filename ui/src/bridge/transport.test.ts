import { describe, expect, it, vi } from 'vitest';
import {
  BRIDGE_CLOSED,
  bridgeUrl,
  createDesktopTransport,
  createSocketTransport,
  type DesktopGlobal,
  readsInWorker,
  type SocketLike,
  workerSocket,
  type WorkerLike,
} from './transport';

class FakeSocket implements SocketLike {
  readyState = 0;
  sent: unknown[] = [];
  private listeners = new Map<string, Array<(ev: { data: unknown }) => void>>();
  constructor(readonly url: string) {}
  send(data: string) {
    if (this.readyState !== 1) throw new Error('InvalidStateError');
    this.sent.push(JSON.parse(data));
  }
  addEventListener(type: string, l: (ev: { data: unknown }) => void) {
    this.listeners.set(type, [...(this.listeners.get(type) ?? []), l]);
  }
  fire(type: string, data?: unknown) {
    if (type === 'open') this.readyState = 1;
    if (type === 'close') this.readyState = 3;
    this.listeners.get(type)?.forEach((l) => l({ data: typeof data === 'string' ? data : JSON.stringify(data) }));
  }
}

function socketTransport() {
  let socket!: FakeSocket;
  const t = createSocketTransport('ws://h/bridge?label=main', (url) => (socket = new FakeSocket(url)));
  return { t, socket };
}

describe('WebSocket transport', () => {
  it('queues calls made before the socket opens and routes replies by id', async () => {
    const { t, socket } = socketTransport();
    const a = t.invoke('take_initial_cwd', {});
    const b = t.invoke('delete_server', { id: 'x' });
    expect(socket.sent).toEqual([]);
    socket.fire('open');
    expect(socket.sent).toEqual([
      { id: 1, cmd: 'take_initial_cwd', args: {} },
      { id: 2, cmd: 'delete_server', args: { id: 'x' } },
    ]);
    socket.fire('message', { id: 2, err: 'Server not found' });
    socket.fire('message', { id: 1, ok: null });
    await expect(a).resolves.toBeNull();
    await expect(b).rejects.toBe('Server not found');
    const c = t.invoke('config_path');
    expect(socket.sent[2]).toEqual({ id: 3, cmd: 'config_path', args: {} });
    socket.fire('message', { id: 3, ok: '/x/servers.toml' });
    await expect(c).resolves.toBe('/x/servers.toml');
  });

  it('delivers events to their listeners until they unlisten', async () => {
    const { t, socket } = socketTransport();
    const got: unknown[] = [];
    const other = vi.fn();
    const unlisten = await t.listen('test-ping', (p) => got.push(p));
    await t.listen('open-cwd', other);
    socket.fire('open');
    socket.fire('message', { event: 'test-ping', payload: { n: 1 } });
    socket.fire('message', 'not json');
    unlisten();
    socket.fire('message', { event: 'test-ping', payload: { n: 2 } });
    expect(got).toEqual([{ n: 1 }]);
    expect(other).not.toHaveBeenCalled();
  });

  it('rejects pending and later calls with "bridge closed" once the socket closes', async () => {
    const { t, socket } = socketTransport();
    const queued = t.invoke('load_config');
    socket.fire('open');
    const inFlight = t.invoke('usage_today');
    socket.fire('close');
    await expect(queued).rejects.toBe(BRIDGE_CLOSED);
    await expect(inFlight).rejects.toBe(BRIDGE_CLOSED);
    await expect(t.invoke('config_path')).rejects.toBe(BRIDGE_CLOSED);
  });

  it.each([
    ['?token=abc', 'ws://127.0.0.1:5000/bridge?token=abc&label=main'],
    ['', 'ws://127.0.0.1:5000/bridge?label=main'],
    ['?token=a%2Bb&sftp=srv-1', 'ws://127.0.0.1:5000/bridge?token=a%2Bb&label=sftp-srv-1'],
    ['?sftp=', 'ws://127.0.0.1:5000/bridge?label=main'],
    ['?sftp=srv-1&label=other', 'ws://127.0.0.1:5000/bridge?label=other'],
  ])('page query %j connects to %s', (search, url) => {
    expect(bridgeUrl({ protocol: 'http:', host: '127.0.0.1:5000', search })).toBe(url);
  });

  it.each([
    ['?token=abc', true],
    ['?label=other', true],
    ['?sftp=srv-1', false],
    ['?label=sftp-x', false],
  ])('page query %j reads its socket in the worker: %s', (search, worker) => {
    expect(readsInWorker(bridgeUrl({ protocol: 'http:', host: '127.0.0.1:5000', search }))).toBe(worker);
  });
});

// The worker's side of socketWorker.ts, played by the test: what the page posted, and a way
// to post back.
class FakeWorker implements WorkerLike {
  posted: unknown[] = [];
  private listeners = new Map<string, Array<(ev: { data: unknown }) => void>>();
  postMessage(message: unknown) {
    this.posted.push(message);
  }
  addEventListener(type: string, l: (ev: { data: unknown }) => void) {
    this.listeners.set(type, [...(this.listeners.get(type) ?? []), l]);
  }
  reply(data: unknown) {
    this.listeners.get('message')?.forEach((l) => l({ data }));
  }
  fail() {
    this.listeners.get('error')?.forEach((l) => l({ data: undefined }));
  }
}

describe('WebSocket transport over the socket worker', () => {
  function workerTransport() {
    const worker = new FakeWorker();
    const t = createSocketTransport('ws://h/bridge?label=main', (url) => workerSocket(worker, url));
    return { t, worker };
  }

  it('opens the socket in the worker, sends calls once it is open and takes parsed replies and events', async () => {
    const { t, worker } = workerTransport();
    const seen: unknown[] = [];
    await t.listen('ssh-data', (p) => seen.push(p));
    const call = t.invoke('take_initial_cwd', {});
    expect(worker.posted).toEqual([{ url: 'ws://h/bridge?label=main' }]);
    worker.reply({ open: true });
    expect(worker.posted).toEqual([
      { url: 'ws://h/bridge?label=main' },
      { send: JSON.stringify({ id: 1, cmd: 'take_initial_cwd', args: {} }) },
    ]);
    worker.reply({ message: { event: 'ssh-data', payload: { sessionId: 's', b64: 'AA==' } } });
    worker.reply({ message: { id: 1, ok: '/w' } });
    await expect(call).resolves.toBe('/w');
    expect(seen).toEqual([{ sessionId: 's', b64: 'AA==' }]);
    expect(worker.posted).toHaveLength(2);
    // A message the worker marked large is reported taken once the page has dispatched it.
    worker.reply({ message: { event: 'ssh-data', payload: { sessionId: 's', b64: 'AAAA' } }, large: true });
    expect(seen).toHaveLength(2);
    expect(worker.posted.at(-1)).toEqual({ taken: true });
  });

  it('drops a frame that was not JSON and goes on', async () => {
    const { t, worker } = workerTransport();
    const error = vi.spyOn(console, 'error').mockImplementation(() => {});
    worker.reply({ open: true });
    const call = t.invoke('config_path', {});
    worker.reply({ bad: 'not json' });
    worker.reply({ message: { id: 1, ok: 'p' } });
    await expect(call).resolves.toBe('p');
    expect(error).toHaveBeenCalledOnce();
    error.mockRestore();
  });

  it.each([
    ['the socket closes', (w: FakeWorker) => w.reply({ close: true })],
    ['the worker cannot run', (w: FakeWorker) => w.fail()],
  ])('rejects pending and later calls with "bridge closed" when %s', async (_what, end) => {
    const { t, worker } = workerTransport();
    worker.reply({ open: true });
    const call = t.invoke('config_path', {});
    end(worker);
    await expect(call).rejects.toBe(BRIDGE_CLOSED);
    await expect(t.invoke('config_path', {})).rejects.toBe(BRIDGE_CLOSED);
  });
});

describe('desktop transport', () => {
  function desktop(reply: (msg: string) => Promise<unknown>) {
    const posted: unknown[] = [];
    const global: DesktopGlobal = {};
    const t = createDesktopTransport(
      {
        postMessage: (msg) => {
          posted.push(JSON.parse(msg));
          return reply(msg);
        },
      },
      global,
    );
    return { t, posted, global };
  }

  it('resolves {"ok":VALUE} and rejects {"err":TEXT} with the plain text', async () => {
    const { t, posted } = desktop(async (msg) =>
      JSON.parse(msg).cmd === 'bad' ? '{"err":"Command bad not found"}' : '{"ok":{"v":[1,null]}}',
    );
    await expect(t.invoke('load_config', { a: 1 })).resolves.toEqual({ v: [1, null] });
    await expect(t.invoke('bad')).rejects.toBe('Command bad not found');
    expect(posted).toEqual([
      { cmd: 'load_config', args: { a: 1 } },
      { cmd: 'bad', args: {} },
    ]);
  });

  it.each([
    ['a reply that is not JSON', async () => 'oops'],
    ['a reply with neither ok nor err', async () => '{}'],
    ['a failing handler', async () => Promise.reject(new Error('handler gone'))],
  ])('rejects with a text on %s', async (_name, reply) => {
    const { t } = desktop(reply);
    const err = await t.invoke('x').catch((e: unknown) => e);
    expect(typeof err).toBe('string');
  });

  it('delivers events that the host passes to window.__parlowenEvent', async () => {
    const { t, global } = desktop(async () => '{"ok":null}');
    const got: unknown[] = [];
    await t.listen('drag-drop', (p) => got.push(p));
    const error = vi.spyOn(console, 'error').mockImplementation(() => {});
    global.__parlowenEvent!(JSON.stringify({ event: 'drag-drop', payload: { type: 'drop', paths: ['/a'] } }));
    global.__parlowenEvent!(JSON.stringify({ event: 'other', payload: 1 }));
    // A broken text is dropped; the next event still arrives.
    global.__parlowenEvent!('{"event":');
    global.__parlowenEvent!(JSON.stringify({ event: 'drag-drop', payload: { type: 'leave', paths: [] } }));
    expect(got).toEqual([
      { type: 'drop', paths: ['/a'] },
      { type: 'leave', paths: [] },
    ]);
    expect(error).toHaveBeenCalledOnce();
    error.mockRestore();
  });
});
