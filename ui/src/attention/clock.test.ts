import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { findPane, leaf, patchPane, type Pane, type Tab } from '../layout/tree';
import type { Settings } from '../model/records';
import { DEFAULT_SETTINGS } from '../store/settings';
import { AttentionClock } from './clock';
import { ATTENTION } from './detect';
import { PaneAttention, type AttentionView } from './paneAttention';

const START = Date.UTC(2025, 0, 1, 9, 0, 0);
const PERIOD = ATTENTION.tickMs;
const CHUNKS = [
  '\r\x1b[K✻ Working… (3s · esc to interrupt)',
  '\r\x1b[K⠋',
  'Do you want to proceed?\r\n ❯ 1. Yes\r\n   2. No\r\n',
  '1. Now run the tests\r\n$ ',
  'plain output line\r\n',
  '\r\n' + '-'.repeat(2000),
];

// One pane in its own world (store view, window focus), with everything it does recorded in
// order, driven either by a run every period or by the clock.
function world(driver: 'interval' | 'clock', settings: Partial<Settings> = {}) {
  const pane: Pane = { id: 'p1', kind: 'ssh', title: 'api', status: 'connected', sessionId: 's1' };
  const tab: Tab = { id: 't1', title: 'api', layout: leaf(pane), activePaneId: 'p1' };
  const view: AttentionView = { settings: { ...DEFAULT_SETTINGS, webhookUrl: 'https://hook.test/x', ...settings }, tabs: [tab], activeTabId: 't2' };
  const w = {
    view,
    focused: false,
    log: [] as string[],
    runs: 0,
    set(patch: Partial<Pane>) {
      view.tabs = view.tabs.map((t) => ({ ...t, layout: patchPane(t.layout, 'p1', patch) }));
    },
    record: () => findPane(view.tabs[0].layout, 'p1')!,
    att: undefined as unknown as PaneAttention,
    poke: () => {},
    // The pane's clock starts again when the connection status changes.
    restart: () => {},
    stop: () => {},
  };
  const att = new PaneAttention('t1', 'p1', {
    now: () => Date.now(),
    view: () => view,
    setPane: (_t, _p, patch) => {
      w.log.push(`${Date.now() - START} set ${JSON.stringify(patch)}`);
      w.set(patch);
    },
    windowFocused: () => w.focused,
    translate: (key) => key,
    notify: (title, body, key) => w.log.push(`${Date.now() - START} notify ${key} ${title} ${body}`),
    queueWebhook: (url, line) => w.log.push(`${Date.now() - START} hook ${url} ${line}`),
    sessionId: () => 's1',
    send: (id, text) => w.log.push(`${Date.now() - START} send ${id} ${text}`),
    focusTerminal: () => {},
  });
  w.att = att;
  const counted = { tick: () => (w.runs++, att.tick()), nextCheckAt: (now: number) => att.nextCheckAt(now) };
  if (driver === 'interval') {
    let timer = setInterval(counted.tick, PERIOD);
    w.restart = () => {
      clearInterval(timer);
      timer = setInterval(counted.tick, PERIOD);
    };
    w.stop = () => clearInterval(timer);
  } else {
    let clock = new AttentionClock(counted, PERIOD);
    w.poke = () => clock.poke();
    w.restart = () => {
      clock.stop();
      clock = new AttentionClock(counted, PERIOD);
    };
    w.stop = () => clock.stop();
  }
  return w;
}

type World = ReturnType<typeof world>;

// A small deterministic generator, so that a failing sequence can be replayed.
function random(seed: number) {
  let s = seed >>> 0 || 1;
  return (n: number) => {
    s ^= s << 13;
    s >>>= 0;
    s ^= s >>> 17;
    s ^= s << 5;
    s >>>= 0;
    return s % n;
  };
}

// The same steps in both worlds; `advance` moves the one fake clock both run on.
function step(worlds: World[], r: (n: number) => number): string {
  const pick = r(100);
  const each = (f: (w: World) => void) => worlds.forEach(f);
  if (pick < 30) {
    const chunk = CHUNKS[r(CHUNKS.length)];
    each((w) => {
      w.att.onOutput(chunk);
      w.poke();
    });
    return `output ${JSON.stringify(chunk.slice(0, 12))}`;
  }
  if (pick < 40) {
    each((w) => {
      w.att.noteActivity();
      w.poke();
    });
    return 'input';
  }
  if (pick < 44) {
    each((w) => {
      w.att.clearPrompt();
      w.poke();
    });
    return 'clear prompt';
  }
  if (pick < 47) {
    each((w) => {
      w.att.sendQuickReply('1');
      w.poke();
    });
    return 'quick reply';
  }
  if (pick < 52) {
    const focused = r(2) === 0;
    each((w) => (w.focused = focused));
    return `focus ${focused}`;
  }
  if (pick < 55) {
    const on = r(3) !== 0;
    each((w) => {
      w.view.settings = { ...w.view.settings!, agentDetect: on };
      w.poke();
    });
    return `detect ${on}`;
  }
  if (pick < 59) {
    const status = (['connected', 'connected', 'closed', 'connecting'] as const)[r(4)];
    each((w) => {
      if (w.record().status === status) return;
      w.set({ status });
      w.restart();
    });
    return `status ${status}`;
  }
  if (pick < 61) {
    each((w) => {
      if (w.record().agentState === undefined) return;
      w.set({ agentState: undefined });
      w.att.noteStateCleared();
      w.poke();
    });
    return 'record cleared';
  }
  const ms = [1, 700, 1500, 2600, 4000, 9000, 60_000, 130_000][r(8)];
  vi.advanceTimersByTime(ms);
  return `wait ${ms}`;
}

beforeEach(() => {
  vi.useFakeTimers();
  vi.setSystemTime(START);
});
afterEach(() => vi.useRealTimers());

describe('attention clock', () => {
  it.each([1, 2, 3, 4, 5, 6, 7, 8])('changes everything at the same moments as a check every period (sequence %i)', (seed) => {
    const settings = seed % 2 ? { webhookRepeatMin: 1 } : { notifyAgentsOnly: false, webhookDelayMin: 1 };
    const every = world('interval', settings);
    const clocked = world('clock', settings);
    const r = random(seed * 7919);
    const steps: string[] = [];
    for (let i = 0; i < 400; i++) {
      steps.push(step([every, clocked], r));
      // Compared step by step, so that a difference names the step that made it.
      expect(clocked.log, steps.slice(-8).join('; ')).toEqual(every.log);
    }
    vi.advanceTimersByTime(300_000);
    expect(clocked.log).toEqual(every.log);
    expect(clocked.att.snapshot()).toEqual(every.att.snapshot());
    // Far fewer runs: what the clock left out would have changed nothing.
    expect(clocked.runs).toBeLessThan(every.runs / 2);
  });

  it('wakes nothing for a shell at its prompt until it prints or the user types', () => {
    const w = world('clock');
    w.att.onOutput('$ ');
    w.poke();
    expect(vi.getTimerCount()).toBe(0);

    w.att.noteActivity();
    w.poke();
    vi.advanceTimersByTime(10 * 60_000);
    // Working for 4 s after the key, then idle: two runs, then nothing is left to wake for.
    expect(w.runs).toBe(2);
    expect(w.log.map((l) => l.split(' ').slice(1).join(' '))).toEqual(['set {"agentState":"working"}', 'set {"agentState":"idle"}']);
    expect(vi.getTimerCount()).toBe(0);
  });

  it('wakes an agent that went quiet once more, on the grid point at which it stalls', () => {
    const w = world('clock', { webhookUrl: '' });
    w.att.onOutput(CHUNKS[0]);
    w.poke();
    vi.advanceTimersByTime(ATTENTION.stallAfterMs + PERIOD);
    expect(w.log.map((l) => l.split(' ').slice(1).join(' '))).toEqual([
      'set {"sawAgent":true}',
      'set {"agentState":"working"}',
      'set {"agentState":"idle"}',
      'set {"agentState":"stalled"}',
      'notify stall-p1 notify.stalled api',
    ]);
    // The first grid point more than the stall time after the cue, and one run for each change.
    expect(Number(w.log[3].split(' ')[0])).toBe(ATTENTION.stallAfterMs + PERIOD);
    expect(w.runs).toBe(3);
  });

  it('runs nothing once stopped', () => {
    const w = world('clock');
    w.att.onOutput(CHUNKS[2]);
    w.poke();
    w.stop();
    w.poke();
    vi.advanceTimersByTime(60_000);
    expect(w.runs).toBe(0);
  });
});
