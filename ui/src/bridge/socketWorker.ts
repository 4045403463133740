// Reads the test host's bridge socket on a thread of its own and hands the page each message
// already parsed, a flooding session's output paced so that it cannot hold up anything else.
//
// Why: the browser reads a socket's next message only when the page's thread is free, one
// message per turn. While a pane floods, each turn is followed by a slice of the emulator's
// parsing (12 ms and more), so the socket drained no faster than the emulator parsed, and
// another pane's echo waited behind the whole flow-control window of the flood (4 MiB, over a
// second). Here every message is taken off the socket as it comes. Output chunks that are
// large go on to the page only while fewer than `LARGE_IN_FLIGHT` of them wait there to be
// dispatched; the rest wait here, per session. Everything else goes on at once, unless an
// earlier message of the same session still waits here: one session's events keep their
// order, and a small echo of another session overtakes the flood.
//
// Messages from the page: {url} once (opens the socket), {send: text}, and {taken: true}
// once the page has dispatched a message that came marked `large`.
// Messages to the page: {open: true}, {close: true}, {message: parsed JSON value, large?:
// true}, or {bad: text} for a frame that is not JSON. Output ("ssh-data") carries its bytes
// in `payload.bytes` instead of `payload.b64`.

// Output chunks with more base64 than this are paced (the back end batches up to 64 KiB).
export const LARGE_B64 = 8 * 1024;
// Large chunks handed to the page and not yet dispatched there: enough that the emulator
// never runs dry, few enough that a message behind them waits for a few milliseconds only.
export const LARGE_IN_FLIGHT = 4;

export interface Forwarded {
  message: unknown;
  large?: true;
}

// The pacing, apart from the socket and the worker's globals so that it can be tested.
export class Pacer {
  private readonly waiting = new Map<string, Forwarded[]>();
  private inFlight = 0;

  constructor(private readonly post: (f: Forwarded) => void) {}

  take(message: unknown): void {
    const { sessionId, large } = classify(message);
    const item: Forwarded = large ? { message, large: true } : { message };
    if (sessionId === undefined) {
      this.post(item);
      return;
    }
    const queue = this.waiting.get(sessionId);
    if (queue) {
      queue.push(item);
      return;
    }
    if (large && this.inFlight >= LARGE_IN_FLIGHT) {
      this.waiting.set(sessionId, [item]);
      return;
    }
    this.send(item);
  }

  // The page dispatched one large message.
  taken(): void {
    this.inFlight = Math.max(0, this.inFlight - 1);
    for (const [sessionId, queue] of [...this.waiting]) {
      const before = queue.length;
      while (queue.length > 0 && (!queue[0].large || this.inFlight < LARGE_IN_FLIGHT)) this.send(queue.shift()!);
      if (queue.length === before) continue;
      // A session that was served goes to the back, so flooding sessions take turns.
      this.waiting.delete(sessionId);
      if (queue.length > 0) this.waiting.set(sessionId, queue);
    }
  }

  private send(item: Forwarded): void {
    if (item.large) this.inFlight++;
    this.post(item);
  }
}

function classify(message: unknown): { sessionId?: string; large: boolean } {
  const m = message as { event?: unknown; payload?: { sessionId?: unknown; b64?: unknown } } | null;
  const sessionId = m?.payload?.sessionId;
  if (typeof m?.event !== 'string' || typeof sessionId !== 'string') return { large: false };
  const b64 = m.payload?.b64;
  return { sessionId, large: m.event === 'ssh-data' && typeof b64 === 'string' && b64.length > LARGE_B64 };
}

// Output comes as base64; decoded here, its bytes move to the page without a copy, and the
// page's one thread is spared the decoding (about a tenth of its time during a flood). The
// payload's `b64` becomes `bytes`; the buffer to transfer is returned.
export function decodeOutput(message: unknown): ArrayBuffer | undefined {
  const m = message as { event?: unknown; payload?: { b64?: unknown; bytes?: Uint8Array } } | null;
  const payload = m?.payload;
  if (m?.event !== 'ssh-data' || typeof payload?.b64 !== 'string') return undefined;
  let bytes: Uint8Array;
  try {
    bytes = fromBase64(payload.b64);
  } catch {
    return undefined; // left as it came: the page's own decoder reports it
  }
  payload.bytes = bytes;
  delete payload.b64;
  return bytes.buffer as ArrayBuffer;
}

const nativeFromBase64 = (Uint8Array as unknown as { fromBase64?: (text: string) => Uint8Array }).fromBase64;

function fromBase64(b64: string): Uint8Array {
  if (nativeFromBase64) return nativeFromBase64.call(Uint8Array, b64);
  const binary = atob(b64);
  const bytes = new Uint8Array(binary.length);
  for (let i = 0; i < binary.length; i++) bytes[i] = binary.charCodeAt(i);
  return bytes;
}

interface Scope {
  postMessage(message: unknown, transfer?: Transferable[]): void;
  addEventListener(type: 'message', listener: (ev: MessageEvent) => void): void;
}

// Only inside a worker: the module is imported by tests too.
if (typeof (globalThis as { WorkerGlobalScope?: unknown }).WorkerGlobalScope !== 'undefined') {
  const scope = self as unknown as Scope;
  const pacer = new Pacer((f) => {
    const buffer = decodeOutput(f.message);
    scope.postMessage(f, buffer ? [buffer] : []);
  });
  let socket: WebSocket | undefined;
  scope.addEventListener('message', (ev) => {
    const msg = ev.data as { url?: string; send?: string; taken?: true };
    if (msg.taken) {
      pacer.taken();
    } else if (msg.send !== undefined) {
      socket?.send(msg.send);
    } else if (msg.url !== undefined && !socket) {
      const ws = new WebSocket(msg.url);
      socket = ws;
      ws.addEventListener('open', () => scope.postMessage({ open: true }));
      ws.addEventListener('close', () => scope.postMessage({ close: true }));
      ws.addEventListener('message', (m) => {
        const text = String(m.data);
        let parsed: unknown;
        try {
          parsed = JSON.parse(text);
        } catch {
          scope.postMessage({ bad: text });
          return;
        }
        pacer.take(parsed);
      });
    }
  });
}
