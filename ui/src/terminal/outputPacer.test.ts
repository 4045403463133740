import { describe, expect, it } from 'vitest';
import type { Emulator, EmulatorHandlers } from './emulator';
import { OUTPUT_PACING, OutputPacer, pacedFactory } from './outputPacer';

const PIECE = OUTPUT_PACING.pieceBytes;

// A pacer whose clock, posted turns, timers, animation frames and emulators' parsing move only
// when the test says so.
function harness() {
  const turns: (() => void)[] = [];
  const frames: (() => void)[] = [];
  const timers: { at: number; fn: () => void }[] = [];
  let now = 0;
  const pacer = new OutputPacer(
    (fn) => turns.push(fn),
    () => now,
    (fn, ms) => timers.push({ at: now + ms, fn }),
    (fn) => frames.push(fn),
  );
  const log: string[] = [];
  const unparsed: (() => void)[] = [];
  const lane = (name: string) =>
    pacer.lane((data, parsed) => {
      log.push(`${name} ${typeof data === 'string' ? data : data.length}`);
      unparsed.push(parsed);
    });
  const parseAll = () => {
    for (const done of unparsed.splice(0)) done();
  };
  const runTurns = () => {
    for (const turn of turns.splice(0)) turn();
  };
  // Until nothing is left: parse what the emulators hold, then let the posted turns run.
  const drain = () => {
    while (unparsed.length > 0 || turns.length > 0) {
      parseAll();
      runTurns();
    }
  };
  const runFrame = () => {
    for (const frame of frames.splice(0)) frame();
  };
  const advance = (ms: number) => {
    now += ms;
    for (const timer of timers.filter((t) => t.at <= now)) {
      timers.splice(timers.indexOf(timer), 1);
      timer.fn();
    }
  };
  return { pacer, lane, log, turns, frames, parseAll, runTurns, runFrame, drain, advance };
}

// Another pane had a small write just now (an echo): the flood goes piece by piece.
function withWorkElsewhere() {
  const h = harness();
  const other = h.lane('b');
  other.put(new Uint8Array(1));
  h.parseAll();
  h.log.length = 0;
  return { ...h, a: h.lane('a'), b: other };
}

describe('OutputPacer', () => {
  it('hands small output of an idle pane to its emulator at once', () => {
    const h = harness();
    h.lane('a').put(new Uint8Array(10));
    expect(h.log).toEqual(['a 10']);
    expect(h.turns).toHaveLength(0);
  });

  it('hands a flood to its emulator as it comes while nobody works in another pane', () => {
    const h = harness();
    const a = h.lane('a');
    a.put(new Uint8Array(3)); // the pane's own prompt does not slow its own flood
    a.put(new Uint8Array(4 * PIECE));
    a.put(new Uint8Array(4 * PIECE));
    expect(h.log).toEqual(['a 3', `a ${4 * PIECE}`, `a ${4 * PIECE}`]);
  });

  it('gives a large chunk one piece at a time, each after the last was parsed and in a turn of its own', () => {
    const h = withWorkElsewhere();
    let parsed = 0;
    h.a.put(new Uint8Array(2 * PIECE + 5), () => parsed++);
    expect(h.log).toEqual([]);
    h.runTurns();
    expect(h.log).toEqual([`a ${PIECE}`]);
    h.runTurns(); // nothing more while the piece is with the emulator
    h.parseAll();
    expect(h.log).toHaveLength(1); // the next piece waits for a turn
    h.runTurns();
    expect(h.log).toEqual([`a ${PIECE}`, `a ${PIECE}`]);
    h.parseAll();
    h.runTurns();
    expect(parsed).toBe(0);
    h.parseAll();
    expect(h.log).toEqual([`a ${PIECE}`, `a ${PIECE}`, 'a 5']);
    expect(parsed).toBe(1);
  });

  it("keeps one pane's output and its own lines in order, each chunk's parsed after its last piece", () => {
    const h = harness();
    const a = h.lane('a');
    const done: string[] = [];
    a.put(new Uint8Array(3), () => done.push('first'));
    h.lane('b').put(new Uint8Array(1)); // work elsewhere: what follows goes piece by piece
    a.put(new Uint8Array(PIECE + 1), () => done.push('large'));
    a.put('line', () => done.push('line'));
    a.put(new Uint8Array(4), () => done.push('last'));
    h.drain();
    expect(h.log).toEqual(['a 3', 'b 1', `a ${PIECE}`, 'a 1', 'a line', 'a 4']);
    expect(done).toEqual(['first', 'large', 'line', 'last']);
  });

  it("lets another pane's echo past a flooding pane at once", () => {
    const h = withWorkElsewhere();
    h.a.put(new Uint8Array(3 * PIECE));
    h.runTurns();
    h.b.put(new Uint8Array(1));
    expect(h.log).toEqual([`a ${PIECE}`, 'b 1']);
  });

  it('flooding panes take turns', () => {
    const h = harness();
    const typed = h.lane('c');
    const a = h.lane('a');
    const b = h.lane('b');
    typed.put(new Uint8Array(1));
    h.parseAll();
    h.log.length = 0;
    a.put(new Uint8Array(2 * PIECE));
    b.put(new Uint8Array(2 * PIECE));
    h.runTurns();
    expect(h.log).toEqual([`a ${PIECE}`, `b ${PIECE}`]);
    h.parseAll();
    h.runTurns();
    expect(h.log.slice(2)).toEqual([`a ${PIECE}`, `b ${PIECE}`]);
  });

  it("hands over all that waits once the other pane's work is a moment old", () => {
    const h = withWorkElsewhere();
    const done: string[] = [];
    h.a.put(new Uint8Array(3 * PIECE), () => done.push('flood'));
    h.runTurns();
    h.advance(OUTPUT_PACING.interactiveMs);
    h.parseAll();
    h.runTurns();
    expect(h.log).toEqual([`a ${PIECE}`, `a ${PIECE}`, `a ${PIECE}`]);
    h.a.put(new Uint8Array(2 * PIECE));
    expect(h.log.slice(3)).toEqual([`a ${2 * PIECE}`]);
    h.drain();
    expect(done).toEqual(['flood']);
  });

  it('drops what a closed pane still has waiting', () => {
    const h = withWorkElsewhere();
    let parsed = 0;
    h.a.put(new Uint8Array(2 * PIECE), () => parsed++);
    h.runTurns();
    h.a.close();
    h.drain();
    h.a.put(new Uint8Array(1));
    expect(h.log).toEqual([`a ${PIECE}`]);
    expect(parsed).toBe(0);
  });

  describe('a key typed into a pane', () => {
    // Pane a floods piece by piece; then a key is typed into pane b.
    function keyDuringFlood() {
      const h = withWorkElsewhere();
      const done: string[] = [];
      h.a.put(new Uint8Array(3 * PIECE + 5), () => done.push('flood'));
      h.runTurns();
      h.parseAll();
      h.log.length = 0;
      h.b.typed();
      return { ...h, done };
    }

    it("holds the other panes' pieces until its echo is drawn, then they go on in order", () => {
      const h = keyDuringFlood();
      h.runTurns();
      expect(h.log).toEqual([]);
      h.b.put(new Uint8Array(1)); // the echo: at once
      expect(h.log).toEqual(['b 1']);
      h.parseAll();
      h.runTurns();
      expect(h.log).toEqual(['b 1']); // parsed, not drawn yet
      h.runFrame();
      h.runTurns();
      expect(h.log).toEqual(['b 1', `a ${PIECE}`]);
      h.drain();
      expect(h.log).toEqual(['b 1', `a ${PIECE}`, `a ${PIECE}`, 'a 5']);
      expect(h.done).toEqual(['flood']);
    });

    it('holds them for a moment only when no echo comes, and a later key is not cut short by an earlier one', () => {
      const h = keyDuringFlood();
      h.advance(OUTPUT_PACING.echoWaitMs - 10);
      h.b.typed();
      h.advance(10); // the first key's wait is over, the second's is not
      h.runTurns();
      expect(h.log).toEqual([]);
      h.advance(OUTPUT_PACING.echoWaitMs);
      h.runTurns();
      expect(h.log).toEqual([`a ${PIECE}`]);
    });

    it("does not hold the typed pane's own output", () => {
      const h = keyDuringFlood();
      h.a.typed(); // into the flooding pane itself: someone works there now
      h.runTurns();
      expect(h.log).toEqual([`a ${PIECE}`, `a ${PIECE}`, 'a 5']);
    });

    it('ends with the typed pane', () => {
      const h = keyDuringFlood();
      h.b.close(); // nobody works elsewhere any more, either
      h.runTurns();
      expect(h.log).toEqual([`a ${PIECE}`, `a ${PIECE}`, 'a 5']);
      expect(h.done).toEqual([]);
      h.parseAll();
      expect(h.done).toEqual(['flood']);
    });

    it('starts piece by piece feeding of a pane that had everything handed over at once', () => {
      const h = harness();
      const a = h.lane('a');
      const b = h.lane('b');
      a.put(new Uint8Array(2 * PIECE));
      expect(h.log).toEqual([`a ${2 * PIECE}`]);
      b.typed();
      h.advance(OUTPUT_PACING.echoWaitMs);
      a.put(new Uint8Array(2 * PIECE));
      h.parseAll();
      h.runTurns();
      expect(h.log).toEqual([`a ${2 * PIECE}`, `a ${PIECE}`]);
    });
  });

  describe('pacedFactory', () => {
    async function panes() {
      const h = harness();
      const made: { handlers: EmulatorHandlers; log: string[] }[] = [];
      const create = pacedFactory(async (_host, _settings, _theme, handlers) => {
        const entry = { handlers, log: [] as string[] };
        made.push(entry);
        return { write: (bytes: Uint8Array, parsed: () => void) => (entry.log.push(`${bytes.length}`), parsed()) } as unknown as Emulator;
      }, h.pacer);
      const passAll = { key: () => true } as unknown as EmulatorHandlers;
      const flooding = await create({} as HTMLElement, {} as never, 'dark', passAll);
      await create({} as HTMLElement, {} as never, 'dark', { key: (e: KeyboardEvent) => e.key !== 'F1' } as unknown as EmulatorHandlers);
      return { h, flooding, made, typedKey: made[1].handlers.key };
    }

    // Held: the flooding pane gets nothing until the echo; otherwise its output goes as it comes.
    it.each([
      { type: 'keydown', key: 'a', holds: true },
      { type: 'keydown', key: 'Enter', holds: true },
      { type: 'keydown', key: 'Shift', holds: false },
      { type: 'keydown', key: 'Process', holds: false }, // taken by an input method
      { type: 'keydown', key: 'F1', holds: false }, // kept from the emulator by the pane
      { type: 'keyup', key: 'a', holds: false },
    ])('$type of $key holds the flooding pane: $holds', async ({ type, key, holds }) => {
      const { h, flooding, made, typedKey } = await panes();
      expect(typedKey({ type, key, isComposing: false } as KeyboardEvent)).toBe(key !== 'F1');
      flooding.write(new Uint8Array(2 * PIECE), () => {});
      h.runTurns();
      expect(made[0].log).toEqual(holds ? [] : [`${2 * PIECE}`]);
    });
  });
});
