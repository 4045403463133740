import { describe, expect, it } from 'vitest';
import { OUTPUT_PACING, OutputPacer } from './outputPacer';

const PIECE = OUTPUT_PACING.pieceBytes;

// A pacer whose clock, posted turns and emulators' parsing move only when the test says so.
function harness() {
  const turns: (() => void)[] = [];
  let now = 0;
  const pacer = new OutputPacer(
    (fn) => turns.push(fn),
    () => now,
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
  const advance = (ms: number) => (now += ms);
  return { lane, log, turns, parseAll, runTurns, drain, advance };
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
});
