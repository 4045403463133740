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
// A key typed into a pane goes further: until its echo is on the screen (at most `echoWaitMs`),
// the other panes get no more pieces. Fed to the end, they kept the page's thread busy when the
// echo arrived (its message waited behind their pieces) and made the frame that draws it a
// heavy one; held, the thread is idle by the time the echo comes, and that frame draws little
// else. Pacing starts with the key as well, not only with the echo, so the first key after a
// pause is not answered behind whole slices of a flood.
//
// One pane's output keeps its order (its own lines too), and a chunk's `parsed` runs once its
// last piece is parsed, so acknowledgements and the attention detector see every chunk whole
// and in order, as before.
import type { Emulator, EmulatorFactory } from './emulator';

export const OUTPUT_PACING = {
  // Bytes the emulator gets at once from a pane whose output waits: a millisecond or two of
  // parsing.
  pieceBytes: 16 * 1024,
  // How long after another pane's small write a flooding pane is fed piece by piece.
  interactiveMs: 1000,
  // How long a key holds the other panes' pieces back at most, when its echo is late (a
  // distant server) or never comes (a key the program ignores).
  echoWaitMs: 50,
} as const;

type Data = Uint8Array | string;

interface Piece {
  data: Data;
  parsed?: () => void;
}

// Runs `fn` in a task of its own, after what the page already has to do.
export type TaskPoster = (fn: () => void) => void;
// Runs `fn` once `ms` milliseconds have passed.
export type Delay = (fn: () => void, ms: number) => void;
// Runs `fn` in the next animation frame, after the emulators' own drawing in it.
export type FramePoster = (fn: () => void) => void;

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
  // The pane that last had a small write or a key, and when.
  private lastSmall: { lane: PacedLane; at: number } | undefined;
  // The pane whose key's echo is awaited: the others' pieces wait until it is drawn.
  private hold: { lane: PacedLane; seq: number; answered: boolean } | undefined;
  private holdSeq = 0;

  constructor(
    private readonly post: TaskPoster = messageTask(),
    private readonly now: () => number = () => performance.now(),
    private readonly delay: Delay = (fn, ms) => void setTimeout(fn, ms),
    private readonly frame: FramePoster = (fn) => void requestAnimationFrame(() => fn()),
  ) {}

  lane(write: (data: Data, parsed: () => void) => void): PacedLane {
    return new PacedLane(this, write);
  }

  noteSmallWrite(lane: PacedLane): void {
    this.lastSmall = { lane, at: this.now() };
  }

  // A key typed into `lane`, which will answer it.
  noteKey(lane: PacedLane): void {
    this.noteSmallWrite(lane);
    const seq = ++this.holdSeq;
    this.hold = { lane, seq, answered: false };
    this.delay(() => this.release(seq), OUTPUT_PACING.echoWaitMs);
  }

  // Whether `lane` goes piece by piece: another pane had a small write or a key a moment ago.
  paces(lane: PacedLane): boolean {
    if (this.holds(lane)) return true;
    const last = this.lastSmall;
    return last !== undefined && last.lane !== lane && this.now() - last.at < OUTPUT_PACING.interactiveMs;
  }

  // Whether `lane`'s pieces wait for another pane's echo.
  holds(lane: PacedLane): boolean {
    return this.hold !== undefined && this.hold.lane !== lane;
  }

  // For a write that `lane` is about to make: when it is the first since the key, what to run
  // once it is parsed (the hold ends in the frame that draws it).
  answer(lane: PacedLane): (() => void) | undefined {
    const hold = this.hold;
    if (hold?.lane !== lane || hold.answered) return undefined;
    hold.answered = true;
    return () => this.frame(() => this.release(hold.seq));
  }

  private release(seq: number): void {
    if (this.hold?.seq !== seq) return;
    this.hold = undefined;
    this.schedule();
  }

  wake(lane: PacedLane): void {
    this.ready.add(lane);
    this.schedule();
  }

  forget(lane: PacedLane): void {
    this.ready.delete(lane);
    if (this.lastSmall?.lane === lane) this.lastSmall = undefined;
    if (this.hold?.lane === lane) this.release(this.hold.seq);
  }

  private schedule(): void {
    if (this.scheduled || this.ready.size === 0) return;
    this.scheduled = true;
    this.post(() => this.turn());
  }

  // One piece for every paced pane that has one waiting and none with its emulator; all that
  // waits for the others. Panes held for an echo keep their place until the hold ends.
  private turn(): void {
    this.scheduled = false;
    const lanes = [...this.ready];
    this.ready.clear();
    for (const lane of lanes) {
      if (this.holds(lane)) this.ready.add(lane);
      else lane.feed(this.paces(lane));
    }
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

  // A key typed into this pane.
  typed(): void {
    if (!this.closed) this.pacer.noteKey(this);
  }

  close(): void {
    this.closed = true;
    this.waiting.length = 0;
    this.pacer.forget(this);
  }

  private send(piece: Piece): void {
    this.inFlight++;
    const answered = this.pacer.answer(this);
    this.write(piece.data, () => {
      this.inFlight--;
      answered?.();
      piece.parsed?.();
      if (!this.closed && this.waiting.length > 0 && this.inFlight === 0) this.pacer.wake(this);
    });
  }
}

let pagePacer: OutputPacer | undefined;

// Keys that type nothing by themselves.
const SILENT_KEYS = new Set(['Shift', 'Control', 'Alt', 'AltGraph', 'Meta', 'CapsLock', 'NumLock', 'ScrollLock', 'Dead', 'Process', 'Unidentified']);

// Emulators made by `create` with their output (session bytes and the pane's own lines) fed
// through `pacer`, by default the one of the page; a key that reaches one of them tells it.
export function pacedFactory(create: EmulatorFactory, pacer?: OutputPacer): EmulatorFactory {
  return async (host, settings, themeId, handlers, locale) => {
    let lane: PacedLane | undefined;
    const key = (e: KeyboardEvent): boolean => {
      const pass = handlers.key(e);
      if (pass && e.type === 'keydown' && !e.isComposing && !SILENT_KEYS.has(e.key)) lane?.typed();
      return pass;
    };
    const inner = await create(host, settings, themeId, { ...handlers, key }, locale);
    const paced = pacedEmulator(inner, pacer);
    lane = paced.lane;
    return paced.emulator;
  };
}

// The emulator with its output fed through `pacer` (by default the one of the page), and its lane.
export function pacedEmulator(inner: Emulator, pacer: OutputPacer = (pagePacer ??= new OutputPacer())): { emulator: Emulator; lane: PacedLane } {
  const lane = pacer.lane((data, parsed) => (typeof data === 'string' ? inner.writeText(data, parsed) : inner.write(data, parsed)));
  // Everything else is the emulator's own (its members are closures, not methods of `this`).
  const paced = Object.create(inner) as Emulator;
  paced.write = (bytes, parsed) => lane.put(bytes, parsed);
  paced.writeText = (text, parsed) => lane.put(text, parsed);
  paced.dispose = () => {
    lane.close();
    inner.dispose();
  };
  return { emulator: paced, lane };
}
