import { describe, expect, it } from 'vitest';
import { OUTPUT_PACING, OutputPacer } from './outputPacer';

const PIECE = OUTPUT_PACING.pieceBytes;

// A pacer whose posted turns and whose emulators' parsing run only when the test says so.
function harness() {
  const turns: (() => void)[] = [];
  const pacer = new OutputPacer((fn) => turns.push(fn));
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
  return { lane, log, unparsed, turns, parseAll, runTurns, drain };
}

describe('OutputPacer', () => {
  it('hands small output of an idle pane to its emulator at once', () => {
    const h = harness();
    const a = h.lane('a');
    a.put(new Uint8Array(10));
    expect(h.log).toEqual(['a 10']);
    expect(h.turns).toHaveLength(0);
  });

  it('gives a large chunk one piece at a time, each after the last was parsed and in a turn of its own', () => {
    const h = harness();
    const a = h.lane('a');
    let parsed = 0;
    a.put(new Uint8Array(2 * PIECE + 5), () => parsed++);
    expect(h.log).toEqual([]);
    h.runTurns();
    expect(h.log).toEqual([`a ${PIECE}`]);
    h.runTurns(); // nothing more while the piece is with the emulator
    expect(h.log).toHaveLength(1);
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
    a.put(new Uint8Array(PIECE + 1), () => done.push('large'));
    a.put('line', () => done.push('line'));
    a.put(new Uint8Array(4), () => done.push('last'));
    h.drain();
    expect(h.log).toEqual(['a 3', `a ${PIECE}`, 'a 1', 'a line', 'a 4']);
    expect(done).toEqual(['first', 'large', 'line', 'last']);
  });

  it("lets another pane's small output past a flooding pane, and flooding panes take turns", () => {
    const h = harness();
    const a = h.lane('a');
    const b = h.lane('b');
    a.put(new Uint8Array(3 * PIECE));
    h.runTurns();
    b.put(new Uint8Array(1)); // an echo, while a piece of the flood is being parsed
    expect(h.log).toEqual([`a ${PIECE}`, 'b 1']);
    h.parseAll();
    b.put(new Uint8Array(2 * PIECE));
    h.runTurns();
    expect(h.log.slice(2)).toEqual([`a ${PIECE}`, `b ${PIECE}`]);
    h.drain();
    expect(h.log.slice(4)).toEqual([`a ${PIECE}`, `b ${PIECE}`]);
  });

  it('drops what a closed pane still has waiting', () => {
    const h = harness();
    const a = h.lane('a');
    let parsed = 0;
    a.put(new Uint8Array(2 * PIECE), () => parsed++);
    h.runTurns();
    a.close();
    h.drain();
    a.put(new Uint8Array(1));
    expect(h.log).toEqual([`a ${PIECE}`]);
    expect(parsed).toBe(0);
  });
});
