// The page's two host primitives, `invoke` and `listen`, over whichever wire the page was
// loaded with: the desktop web view's script-message handler, or the test host's WebSocket.
// Failures reach callers as the host's plain error text (a string, never an Error), because
// every caller shows that text as it is.

import { errorText } from '../lib/errorText';

export type EventHandler = (payload: unknown) => void;
export type Unlisten = () => void;
export type Args = Record<string, unknown>;
export type InvokeFn = (cmd: string, args?: Args) => Promise<unknown>;
export type ListenFn = (event: string, handler: EventHandler) => Promise<Unlisten>;

export interface Transport {
  invoke: InvokeFn;
  listen: ListenFn;
}

// Leaves out the members whose value is undefined, so that the host sees them as absent.
export function compact(args: Args): Args {
  const out: Args = {};
  for (const [key, value] of Object.entries(args)) if (value !== undefined) out[key] = value;
  return out;
}

export const BRIDGE_CLOSED = 'bridge closed';
const BAD_REPLY = 'malformed reply from the host';

// Listeners are kept on the page side only: the host sends a window every event addressed
// to it, and the page picks the ones it listens to.
class EventHub {
  private readonly handlers = new Map<string, Set<EventHandler>>();

  add(event: string, handler: EventHandler): Unlisten {
    let set = this.handlers.get(event);
    if (!set) {
      set = new Set();
      this.handlers.set(event, set);
    }
    // Wrap so that one function registered twice gets two independent registrations.
    const entry: EventHandler = (payload) => handler(payload);
    set.add(entry);
    return () => {
      set.delete(entry);
    };
  }

  dispatch(event: string, payload: unknown): void {
    const set = this.handlers.get(event);
    if (!set) return;
    for (const handler of [...set]) {
      // One faulty listener must not keep the event from the others.
      try {
        handler(payload);
      } catch (e) {
        console.error(`listener of "${event}" failed`, e);
      }
    }
  }
}

function isObject(v: unknown): v is Record<string, unknown> {
  return typeof v === 'object' && v !== null && !Array.isArray(v);
}

// ---- Desktop (WebKitGTK) ------------------------------------------------------------------

export interface ReplyingHandler {
  postMessage(message: string): Promise<unknown>;
}

export interface DesktopGlobal {
  // The host passes the event's JSON text, {"event":NAME,"payload":VALUE}.
  __parlowenEvent?: (message: string) => void;
}

export function createDesktopTransport(handler: ReplyingHandler, global: DesktopGlobal): Transport {
  const hub = new EventHub();
  global.__parlowenEvent = (text) => {
    let message: unknown;
    try {
      message = JSON.parse(text);
    } catch {
      console.error('bridge: event is not JSON', text);
      return;
    }
    if (isObject(message) && typeof message.event === 'string') {
      hub.dispatch(message.event, message.payload);
    }
  };

  const invoke: InvokeFn = async (cmd, args = {}) => {
    let raw: unknown;
    try {
      raw = await handler.postMessage(JSON.stringify({ cmd, args }));
    } catch (e) {
      throw errorText(e);
    }
    let reply: unknown;
    try {
      reply = typeof raw === 'string' ? JSON.parse(raw) : raw;
    } catch {
      throw BAD_REPLY;
    }
    if (isObject(reply)) {
      if ('ok' in reply) return reply.ok;
      if (typeof reply.err === 'string') throw reply.err;
    }
    throw BAD_REPLY;
  };

  return { invoke, listen: async (event, h) => hub.add(event, h) };
}

// ---- Test host (WebSocket) ----------------------------------------------------------------

// The part of the browser's WebSocket that the transport uses, so tests can pass a fake.
export interface SocketLike {
  readonly readyState: number;
  send(data: string): void;
  addEventListener(type: 'open' | 'close' | 'error', listener: () => void): void;
  // `parsed`: the frame's JSON value, when the socket has parsed it already (see socketWorker.ts).
  addEventListener(type: 'message', listener: (ev: { data: unknown; parsed?: unknown }) => void): void;
}
export type SocketFactory = (url: string) => SocketLike;

const OPEN = 1;

export function createSocketTransport(url: string, connect: SocketFactory): Transport {
  const hub = new EventHub();
  const pending = new Map<number, { resolve: (v: unknown) => void; reject: (e: string) => void }>();
  const queue: string[] = [];
  let nextId = 1;
  let closed = false;

  const socket = connect(url);
  socket.addEventListener('open', () => {
    for (const message of queue.splice(0)) socket.send(message);
  });
  socket.addEventListener('message', (ev) => {
    let msg: unknown = ev.parsed;
    if (msg === undefined) {
      try {
        msg = JSON.parse(String(ev.data));
      } catch {
        console.error('bridge: message is not JSON', ev.data);
        return;
      }
    }
    if (!isObject(msg)) return;
    if (typeof msg.event === 'string') {
      hub.dispatch(msg.event, msg.payload);
      return;
    }
    if (typeof msg.id !== 'number') return;
    const call = pending.get(msg.id);
    if (!call) return;
    pending.delete(msg.id);
    if ('ok' in msg) call.resolve(msg.ok);
    else call.reject(typeof msg.err === 'string' ? msg.err : BAD_REPLY);
  });
  socket.addEventListener('close', () => {
    closed = true;
    queue.length = 0;
    for (const call of pending.values()) call.reject(BRIDGE_CLOSED);
    pending.clear();
  });

  const invoke: InvokeFn = (cmd, args = {}) =>
    new Promise((resolve, reject) => {
      if (closed) {
        reject(BRIDGE_CLOSED);
        return;
      }
      const id = nextId++;
      pending.set(id, { resolve, reject });
      const message = JSON.stringify({ id, cmd, args });
      if (socket.readyState === OPEN) socket.send(message);
      else queue.push(message);
    });

  return { invoke, listen: async (event, h) => hub.add(event, h) };
}

// The part of a Worker that `workerSocket` uses, so tests can pass a fake.
export interface WorkerLike {
  postMessage(message: unknown): void;
  addEventListener(type: 'message', listener: (ev: { data: unknown }) => void): void;
  addEventListener(type: 'error', listener: () => void): void;
}

// A socket whose reading and parsing happen on the worker of socketWorker.ts.
export function workerSocket(worker: WorkerLike, url: string): SocketLike {
  const CONNECTING = 0;
  const CLOSED = 3;
  let readyState = CONNECTING;
  const listeners = { open: [] as (() => void)[], close: [] as (() => void)[], message: [] as ((ev: { data: unknown; parsed?: unknown }) => void)[] };
  const close = (): void => {
    if (readyState === CLOSED) return;
    readyState = CLOSED;
    for (const l of listeners.close) l();
  };
  worker.addEventListener('message', (ev) => {
    const m = ev.data as { open?: true; close?: true; message?: unknown; large?: true; bad?: string };
    if (m.open) {
      readyState = OPEN;
      for (const l of listeners.open) l();
    } else if (m.close) {
      close();
    } else if (m.bad !== undefined) {
      for (const l of listeners.message) l({ data: m.bad });
    } else if (m.message !== undefined) {
      for (const l of listeners.message) l({ data: undefined, parsed: m.message });
      // The worker holds a flooding session's next chunks until the page has taken this one.
      if (m.large) worker.postMessage({ taken: true });
    }
  });
  // A worker that cannot run (its script refused or broken) is a bridge that closed.
  worker.addEventListener('error', close);
  worker.postMessage({ url });
  return {
    get readyState() {
      return readyState;
    },
    send(data: string) {
      worker.postMessage({ send: data });
    },
    addEventListener(type: 'open' | 'close' | 'error' | 'message', listener: (ev: { data: unknown; parsed?: unknown }) => void) {
      if (type === 'message') listeners.message.push(listener);
      else if (type === 'open' || type === 'close') listeners[type].push(listener as () => void);
    },
  } as SocketLike;
}

// Only a window with terminal panes gets output that can flood; a file manager window
// ("sftp-<server id>") reads its socket on the page's own thread and spares the worker.
export function readsInWorker(url: string): boolean {
  return !(new URL(url).searchParams.get('label') ?? 'main').startsWith('sftp-');
}

function openSocket(url: string): SocketLike {
  if (!readsInWorker(url)) return new WebSocket(url);

  try {
    return workerSocket(new Worker(new URL('./socketWorker.ts', import.meta.url), { type: 'module' }), url);
  } catch {
    return new WebSocket(url);
  }
}

// The test host names a window by its label: "main", or "sftp-<server id>" for a file manager
// window, unless the page address names one outright.
export function bridgeUrl(loc: { protocol: string; host: string; search: string }): string {
  const query = new URLSearchParams(loc.search);
  const sftp = query.get('sftp');
  const label = query.get('label') ?? (sftp ? `sftp-${sftp}` : 'main');
  const params = new URLSearchParams();
  const token = query.get('token');
  if (token !== null) params.set('token', token);
  params.set('label', label);
  const scheme = loc.protocol === 'https:' ? 'wss:' : 'ws:';
  return `${scheme}//${loc.host}/bridge?${params.toString()}`;
}

// ---- The page's transport -----------------------------------------------------------------

interface PageGlobal extends DesktopGlobal {
  webkit?: { messageHandlers?: { parlowen?: ReplyingHandler } };
  __parlowenBridge?: Transport;
}

function pickTransport(): Transport {
  const global = window as unknown as PageGlobal;
  const handler = global.webkit?.messageHandlers?.parlowen;
  if (handler) return createDesktopTransport(handler, global);
  const socket = createSocketTransport(bridgeUrl(window.location), openSocket);
  // The test host exists for scripted tests, which drive the bridge through this; pages of
  // the desktop host never expose it.
  global.__parlowenBridge = socket;
  return socket;
}

// Created on first use rather than at import, so that modules importing the bridge stay
// loadable where no host exists (unit tests).
let current: Transport | undefined;
function transport(): Transport {
  current ??= pickTransport();
  return current;
}

export const invoke: InvokeFn = (cmd, args) => transport().invoke(cmd, args);
export const listen: ListenFn = (event, handler) => transport().listen(event, handler);
