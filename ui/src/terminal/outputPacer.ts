// Feeds the panes' emulators their output so that a pane that floods cannot hold the page's
// one thread for long while the user works in another pane.
//
// Why: the emulator parses what it was given in slices of about 12 ms, and a 64 KiB chunk
// started near the end of a slice is parsed whole before it looks at the clock again. While
// one pane floods, a key typed into another pane, that pane's echo and the next frame each
// waited behind such slices. So while another pane has just had a small write (an echo, a
// prompt: someone works there), a flooding pane has at most one piece (`pieceBytes`) with its
// emulator at a time, and the next goes in a task of its own once that one is parsed: the page
// gets to its input, the other panes and its frames between any two pieces. Otherwise output
// goes to the emulator as it comes, because pieces and the frames drawn between them cost a
// flood a good part of its speed. Output of a pane with nothing waiting goes to the emulator at
// once, as a typed key's echo does.
//
// One pane's output keeps its order (its own lines too), and a chunk's `parsed` runs once its
// last piece is parsed, so acknowledgements and the attention detector see every chunk whole
// and in order, as before.
import type { Emulator } from './emulator';

export const OUTPUT_PACING = {
  // Bytes the emulator gets at once from a pane whose output waits: a millisecond or two of
  // parsing.
  pieceBytes: 16 * 1024,
  // How long after another pane's small write a flooding pane is fed piece by piece.
  interactiveMs: 1000,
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
  // The pane that last had a small write, and when.
  private lastSmall: { lane: PacedLane; at: number } | undefined;

  constructor(
    private readonly post: TaskPoster = messageTask(),
    private readonly now: () => number = () => performance.now(),
  ) {}

  lane(write: (data: Data, parsed: () => void) => void): PacedLane {
    return new PacedLane(this, write);
  }

  noteSmallWrite(lane: PacedLane): void {
    this.lastSmall = { lane, at: this.now() };
  }

  // Whether `lane` goes piece by piece: another pane had a small write a moment ago.
  paces(lane: PacedLane): boolean {
    const last = this.lastSmall;
    return last !== undefined && last.lane !== lane && this.now() - last.at < OUTPUT_PACING.interactiveMs;
  }

  wake(lane: PacedLane): void {
    this.ready.add(lane);
    if (this.scheduled) return;
    this.scheduled = true;
    this.post(() => this.turn());
  }

  forget(lane: PacedLane): void {
    this.ready.delete(lane);
    if (this.lastSmall?.lane === lane) this.lastSmall = undefined;
  }

  // One piece for every paced pane that has one waiting and none with its emulator; all that
  // waits for the others.
  private turn(): void {
    this.scheduled = false;
    const lanes = [...this.ready];
    this.ready.clear();
    for (const lane of lanes) lane.feed(this.paces(lane));
  }
}

export class PacedLane {
  private readonly waiting: Piece[] = [];
  // Pieces with the emulator and not parsed yet.
  private inFlight = 0;
  private closed = false;

  constructor(
    private readonly pacer: OutputPacer,
    private readonly write: (data: Data, parsed: () => void) => void,
  ) {}

  put(data: Data, parsed?: () => void): void {
    if (this.closed) return;
    const step = OUTPUT_PACING.pieceBytes;
    if (data.length <= step) {
      // A small write to a pane that had nothing pending: someone works there.
      if (this.waiting.length === 0 && this.inFlight === 0) this.pacer.noteSmallWrite(this);
      if (this.waiting.length === 0 && (this.inFlight === 0 || !this.pacer.paces(this))) {
        this.send({ data, parsed });
        return;
      }
    } else if (this.waiting.length === 0 && !this.pacer.paces(this)) {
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
    if (this.inFlight === 0) this.pacer.wake(this);
  }

  // Paced: the next piece, once the emulator has parsed the last. Otherwise all that waits.
  feed(paced: boolean): void {
    if (this.closed) return;
    if (!paced) {
      for (const piece of this.waiting.splice(0)) this.send(piece);
      return;
    }
    if (this.inFlight > 0) return;
    const piece = this.waiting.shift();
    if (piece) this.send(piece);
  }

  close(): void {
    this.closed = true;
    this.waiting.length = 0;
    this.pacer.forget(this);
  }

  private send(piece: Piece): void {
    this.inFlight++;
    this.write(piece.data, () => {
      this.inFlight--;
      piece.parsed?.();
      if (!this.closed && this.waiting.length > 0 && this.inFlight === 0) this.pacer.wake(this);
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
