import { describe, expect, it } from 'vitest';
import { decodeOutput, LARGE_B64, LARGE_IN_FLIGHT, Pacer, type Forwarded } from './socketWorker';

const big = (sessionId: string, n: number) => ({ event: 'ssh-data', payload: { sessionId, b64: `${n}`.padEnd(LARGE_B64 + 4, 'A') } });
const small = (sessionId: string, text: string) => ({ event: 'ssh-data', payload: { sessionId, b64: text } });
const closed = (sessionId: string) => ({ event: 'ssh-closed', payload: { sessionId, reason: 'eof' } });

function rig() {
  const posted: Forwarded[] = [];
  const pacer = new Pacer((f) => posted.push(f));
  // Short names of what reached the page, in order.
  const names = () =>
    posted.map(({ message }) => {
      const m = message as { event?: string; id?: number; payload?: { sessionId: string; b64?: string } };
      if (m.id !== undefined) return `reply ${m.id}`;
      if (m.event === 'ssh-closed') return `${m.payload!.sessionId} closed`;
      if (m.event !== 'ssh-data') return m.event;
      const b64 = m.payload!.b64!;
      return `${m.payload!.sessionId} ${b64.length > LARGE_B64 ? `big ${parseInt(b64, 10)}` : b64}`;
    });
  return { pacer, posted, names };
}

describe('socket worker pacing', () => {
  it(`lets ${LARGE_IN_FLIGHT} large chunks wait in the page and holds the next until one is taken`, () => {
    const r = rig();
    for (let i = 1; i <= LARGE_IN_FLIGHT + 2; i++) r.pacer.take(big('A', i));
    expect(r.names()).toEqual(Array.from({ length: LARGE_IN_FLIGHT }, (_, i) => `A big ${i + 1}`));
    expect(r.posted.every((f) => f.large)).toBe(true);
    r.pacer.taken();
    expect(r.names().at(-1)).toBe(`A big ${LARGE_IN_FLIGHT + 1}`);
    r.pacer.taken();
    r.pacer.taken();
    expect(r.names()).toHaveLength(LARGE_IN_FLIGHT + 2);
  });

  it('lets another session\'s echo, replies and other events overtake a held flood', () => {
    const r = rig();
    for (let i = 1; i <= LARGE_IN_FLIGHT + 1; i++) r.pacer.take(big('A', i));
    r.pacer.take(small('B', 'echo'));
    r.pacer.take({ id: 7, ok: null });
    r.pacer.take({ event: 'sftp-progress', payload: { id: 's' } });
    expect(r.names().slice(LARGE_IN_FLIGHT)).toEqual(['B echo', 'reply 7', 'sftp-progress']);
    expect(r.posted.slice(LARGE_IN_FLIGHT).some((f) => f.large)).toBe(false);
  });

  it('keeps one session\'s events in order: its small output and its end wait behind its held chunks', () => {
    const r = rig();
    for (let i = 1; i <= LARGE_IN_FLIGHT + 1; i++) r.pacer.take(big('A', i));
    r.pacer.take(small('A', 'tail'));
    r.pacer.take(closed('A'));
    expect(r.names()).toHaveLength(LARGE_IN_FLIGHT);
    r.pacer.taken();
    expect(r.names().slice(LARGE_IN_FLIGHT)).toEqual([`A big ${LARGE_IN_FLIGHT + 1}`, 'A tail', 'A closed']);
    // Nothing waits any more: the next chunk of the session goes straight on.
    r.pacer.take(small('A', 'more'));
    expect(r.names().at(-1)).toBe('A more');
  });

  it('shares the room in the page between flooding sessions in the order they came', () => {
    const r = rig();
    for (let i = 1; i <= LARGE_IN_FLIGHT; i++) r.pacer.take(big('A', i));
    r.pacer.take(big('B', 1));
    r.pacer.take(big('A', LARGE_IN_FLIGHT + 1));
    r.pacer.take(big('B', 2));
    r.pacer.taken();
    expect(r.names().at(-1)).toBe('B big 1');
    r.pacer.taken();
    expect(r.names().at(-1)).toBe(`A big ${LARGE_IN_FLIGHT + 1}`);
    r.pacer.taken();
    expect(r.names().at(-1)).toBe('B big 2');
  });
});

describe('socket worker decoding', () => {
  it("turns output's base64 into bytes to transfer and leaves everything else as it came", () => {
    const out = { event: 'ssh-data', payload: { sessionId: 'A', b64: btoa('héllo') } };
    const buffer = decodeOutput(out);
    expect(out.payload).toEqual({ sessionId: 'A', bytes: expect.any(Uint8Array) });
    const bytes = (out.payload as unknown as { bytes: Uint8Array }).bytes;
    expect(bytes.buffer).toBe(buffer);
    expect(String.fromCharCode(...bytes)).toBe('héllo');

    for (const other of [
      { event: 'ssh-data', payload: { sessionId: 'A', b64: '%%%' } }, // not base64: the page reports it
      { event: 'ssh-closed', payload: { sessionId: 'A', reason: 'eof' } },
      { id: 3, ok: { b64: 'QUJD' } },
      null,
    ]) {
      const before = JSON.stringify(other);
      expect(decodeOutput(other)).toBeUndefined();
      expect(JSON.stringify(other)).toBe(before);
    }
  });
});
