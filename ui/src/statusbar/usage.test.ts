import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { Pane, Tab } from '../layout/tree';
import type { Server } from '../model/records';
import { visibleRightItems } from './narrow';
import {
  combineTotals,
  formatTokens,
  readTotals,
  remoteSum,
  showsUsage,
  startUsagePolls,
  type UsageRow,
  type UsageTotals,
} from './usage';

const totals = (over: Partial<UsageTotals> = {}): UsageTotals => ({
  input: 0,
  output: 0,
  cacheRead: 0,
  cacheWrite: 0,
  costUsd: 0,
  messages: 0,
  found: true,
  ...over,
});

describe('formatTokens', () => {
  it.each([
    [0, '0'],
    [999, '999'],
    [1000, '1.0k'],
    [12_345, '12.3k'],
    [999_999, '1000.0k'],
    [1_000_000, '1.0M'],
    [25_550_000, '25.6M'],
  ])('%i → %s', (n, text) => {
    expect(formatTokens(n)).toBe(text);
  });
});

describe('combined totals', () => {
  it('adds this PC and the servers', () => {
    const local = totals({ costUsd: 1.25, input: 100, messages: 3 });
    const remote = remoteSum([{ serverId: 'a', totals: totals({ costUsd: 0.5, output: 50, messages: 1 }) }]);
    expect(combineTotals(local, remote)).toEqual(totals({ costUsd: 1.75, input: 100, output: 50, messages: 4 }));
  });

  it.each([
    ['no reply yet', null, false],
    ['no log folder', totals({ found: false, costUsd: 1 }), false],
    ['a quiet day', totals(), false],
    ['messages without cost', totals({ messages: 2 }), true],
    ['cost', totals({ costUsd: 0.01 }), true],
  ])('usage item with %s: %s', (_what, t, shown) => {
    expect(showsUsage(combineTotals(t, null))).toBe(shown);
  });

  it('reads a reply with missing fields as zero', () => {
    expect(readTotals({ costUsd: 2, found: true })).toEqual(totals({ costUsd: 2 }));
    expect(readTotals(null)).toEqual(totals({ found: false }));
  });
});

describe('narrow windows', () => {
  const all = ['chip', 'forwards', 'cwd', 'usage', 'switch', 'upload', 'size', 'hint'];
  it.each([
    [1200, all],
    [979, ['chip', 'forwards', 'cwd', 'usage', 'switch']],
    [799, ['chip', 'forwards', 'usage', 'switch']],
  ])('at %i px', (width, items) => {
    expect(visibleRightItems(all, width, 'hint', 'cwd')).toEqual(items);
  });
  it('counts from the end among the items present', () => {
    expect(visibleRightItems(['cwd', 'switch', 'hint'], 900, 'hint', 'cwd')).toEqual([]);
  });
});

describe('usage polls', () => {
  let n = 0;
  const sshPane = (serverId: string, status: Pane['status'] = 'connected'): Pane => ({
    id: `p${++n}`,
    kind: 'ssh',
    serverId,
    title: serverId,
    status,
  });
  const tabOf = (pane: Pane): Tab => ({ id: `t${++n}`, title: pane.title, layout: { type: 'pane', pane }, activePaneId: pane.id });
  const servers: Server[] = [
    { id: 'a', kind: 'ssh', name: 'a' },
    { id: 'b', kind: 'ssh', name: 'b' },
  ];

  let view: { tabs: Tab[]; servers: Server[]; remoteUsage: boolean };
  let remote: Record<string, () => Promise<unknown>>;
  let local: UsageTotals[];
  let rows: UsageRow[][];
  let calls: string[];
  let stop: () => void;

  beforeEach(() => {
    vi.useFakeTimers();
    view = { tabs: [], servers, remoteUsage: true };
    remote = {};
    local = [];
    rows = [];
    calls = [];
    stop = startUsagePolls({
      usageToday: async () => (calls.push('today'), { costUsd: 1, found: true }),
      usageRemote: (id) => (calls.push(id), remote[id]?.() ?? Promise.reject('no')),
      view: () => view,
      setLocal: (t) => void local.push(t),
      setRemote: (r) => void rows.push(r),
      setTimeout: (fn, ms) => setTimeout(fn, ms),
      setInterval: (fn, ms) => setInterval(fn, ms),
      clear: (h) => {
        clearTimeout(h as number);
        clearInterval(h as number);
      },
    });
  });
  afterEach(() => {
    stop();
    vi.useRealTimers();
  });

  it('asks for local usage at 3 s and then every 30 s', async () => {
    await vi.advanceTimersByTimeAsync(2999);
    expect(calls).toEqual([]);
    await vi.advanceTimersByTimeAsync(1);
    await vi.advanceTimersByTimeAsync(90_000);
    expect(calls.filter((c) => c === 'today')).toHaveLength(4); // 3 s, 30 s, 60 s, 90 s
    expect(local.at(-1)?.costUsd).toBe(1);
  });

  it('polls each connected saved server once, keeps rows on a failure or a reply without logs', async () => {
    view.tabs = [tabOf(sshPane('a')), tabOf(sshPane('a')), tabOf(sshPane('b')), tabOf(sshPane('adhoc-1-h')), tabOf(sshPane('b', 'closed'))];
    remote = { a: async () => totals({ costUsd: 0.5 }), b: async () => totals({ costUsd: 0.25 }) };
    await vi.advanceTimersByTimeAsync(15_000);
    expect(calls.filter((c) => c !== 'today')).toEqual(['a', 'b']);
    expect(rows.at(-1)?.map((r) => [r.serverId, r.totals.costUsd])).toEqual([
      ['a', 0.5],
      ['b', 0.25],
    ]);

    remote = { a: async () => totals({ found: false }), b: () => Promise.reject('timed out') };
    await vi.advanceTimersByTimeAsync(300_000);
    expect(rows.at(-1)?.map((r) => r.serverId)).toEqual(['a', 'b']);

    // b disconnects: its row goes at the next poll.
    view.tabs = [tabOf(sshPane('a'))];
    await vi.advanceTimersByTimeAsync(300_000);
    expect(rows.at(-1)?.map((r) => r.serverId)).toEqual(['a']);
  });

  it('empties the remote rows when remote usage is turned off, at the next poll', async () => {
    view.tabs = [tabOf(sshPane('a'))];
    remote = { a: async () => totals({ costUsd: 0.5 }) };
    await vi.advanceTimersByTimeAsync(15_000);
    view.remoteUsage = false;
    expect(rows.at(-1)).toHaveLength(1);
    await vi.advanceTimersByTimeAsync(300_000);
    expect(rows.at(-1)).toEqual([]);
  });

  it('stops a poll under way when stopped', async () => {
    view.tabs = [tabOf(sshPane('a')), tabOf(sshPane('b'))];
    let answer: (v: unknown) => void = () => {};
    remote = { a: () => new Promise((res) => (answer = res)), b: async () => totals({ costUsd: 1 }) };
    await vi.advanceTimersByTimeAsync(15_000);
    stop();
    answer(totals({ costUsd: 1 }));
    await vi.advanceTimersByTimeAsync(0);
    expect(calls.filter((c) => c !== 'today')).toEqual(['a']);
    expect(rows).toEqual([]);
  });
});
