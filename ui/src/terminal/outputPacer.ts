// Feeds the panes' emulators their output in turns, a piece at a time, so that a pane that
// floods cannot hold the page's one thread for long.
//
// Why: the emulator parses what it was given in slices of about 12 ms, and a 64 KiB chunk
// started near the end of a slice is parsed whole before it looks at the clock again. While
// one pane floods, a key typed into another pane, that pane's echo and the next frame each
// waited behind such slices. Here a pane has at most one piece (`pieceBytes`) with the
// emulator at a time; the next goes in a task of its own once that one is parsed, so the page
// gets to its input, its other panes and its frames between any two pieces. Output of a pane
// with nothing waiting goes to the emulator at once, as a typed key's echo does.
//
// One pane's output keeps its order (its own lines too), and a chunk's `parsed` runs once its
// last piece is parsed, so acknowledgements and the attention detector see every chunk whole
// and in order, as before.
import type { Emulator } from './emulator';

export const OUTPUT_PACING = {
  // Bytes the emulator gets at once from a pane whose output waits: a millisecond or two of
  // parsing.
  pieceBytes: 16 * 1024,
} as const;

type Data = Uint8Array | string;

interface Piece {
  data: Data;
  parsed?: () => void;
}

// Runs `fn` in a task of its own, after what the page already has to do.
export type TaskPoster = (fn: () => void) => void;

function messageTask(): TaskPoster {
  // A message to oneself: unlike a zero timeout it is never stretched to 4 ms when chained.
  const channel = new MessageChannel();
  const waiting: (() => void)[] = [];
  channel.port1.onmessage = () => waiting.shift()?.();
  return (fn) => {
    waiting.push(fn);
    channel.port2.postMessage(null);
  };
}

export class OutputPacer {
  // Panes with pieces waiting, in the order of their turns.
  private readonly ready = new Set<PacedLane>();
  private scheduled = false;

  constructor(private readonly post: TaskPoster = messageTask()) {}

  lane(write: (data: Data, parsed: () => void) => void): PacedLane {
    return new PacedLane(this, write);
  }

  wake(lane: PacedLane): void {
    this.ready.add(lane);
    if (this.scheduled) return;
    this.scheduled = true;
    this.post(() => this.turn());
  }

  forget(lane: PacedLane): void {
    this.ready.delete(lane);
  }

  // One piece for every pane that has one waiting and none with its emulator.
  private turn(): void {
    this.scheduled = false;
    const lanes = [...this.ready];
    this.ready.clear();
    for (const lane of lanes) lane.feed();
  }
}

export class PacedLane {
  private readonly waiting: Piece[] = [];
  private busy = false;
  private closed = false;

  constructor(
    private readonly pacer: OutputPacer,
    private readonly write: (data: Data, parsed: () => void) => void,
  ) {}

  put(data: Data, parsed?: () => void): void {
    if (this.closed) return;
    const step = OUTPUT_PACING.pieceBytes;
    if (!this.busy && this.waiting.length === 0 && data.length <= step) {
      this.send({ data, parsed });
      return;
    }
    if (typeof data === 'string' || data.length <= step) {
      this.waiting.push({ data, parsed });
    } else {
      for (let at = 0; at < data.length; at += step) {
        const end = Math.min(at + step, data.length);
        this.waiting.push({ data: data.subarray(at, end), parsed: end === data.length ? parsed : undefined });
      }
    }
    if (!this.busy) this.pacer.wake(this);
  }

  feed(): void {
    if (this.closed || this.busy) return;
    const piece = this.waiting.shift();
    if (piece) this.send(piece);
  }

  close(): void {
    this.closed = true;
    this.waiting.length = 0;
    this.pacer.forget(this);
  }

  private send(piece: Piece): void {
    this.busy = true;
    this.write(piece.data, () => {
      this.busy = false;
      piece.parsed?.();
      if (!this.closed && this.waiting.length > 0) this.pacer.wake(this);
    });
  }
}

let pagePacer: OutputPacer | undefined;

// The emulator with its output (session bytes and the pane's own lines) fed through `pacer`,
// by default the one of the page.
export function pacedEmulator(inner: Emulator, pacer: OutputPacer = (pagePacer ??= new OutputPacer())): Emulator {
  const lane = pacer.lane((data, parsed) => (typeof data === 'string' ? inner.writeText(data, parsed) : inner.write(data, parsed)));
  // Everything else is the emulator's own (its members are closures, not methods of `this`).
  const paced = Object.create(inner) as Emulator;
  paced.write = (bytes, parsed) => lane.put(bytes, parsed);
  paced.writeText = (text, parsed) => lane.put(text, parsed);
  paced.dispose = () => {
    lane.close();
    inner.dispose();
  };
  return paced;
}
