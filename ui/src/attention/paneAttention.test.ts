import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { findPane, leaf, patchPane, type Pane, type Tab } from '../layout/tree';
import type { Settings } from '../model/records';
import { DEFAULT_SETTINGS } from '../store/settings';
import { PaneAttention, type AttentionView } from './paneAttention';

const START = Date.UTC(2025, 0, 1, 9, 0, 0);
const SPIN = '\r\x1b[K✻ Working… (3s · esc to interrupt)';
const SPIN_WEAK = '\r\x1b[K⠋';
const PROMPT = 'Do you want to proceed?\r\n ❯ 1. Yes\r\n   2. No\r\n';
// Enough newer output to push an earlier strong cue out of the recent text.
const FILLER = '\r\n' + '-'.repeat(2000);
const TEXTS = { 'notify.waiting': 'Waiting for input', 'notify.stalled': 'Stalled (2min+ silent)' };

function tabWith(id: string, title: string, pane: Pane): Tab {
  return { id, title, layout: leaf(pane), activePaneId: pane.id };
}

// One pane in tab "t1" (titled "api"), a second tab "t2" that can be made active, a check every
// 1500 ms on the fake clock, and every outside call recorded.
function setup(settings: Partial<Settings> = {}) {
  const pane: Pane = { id: 'p1', kind: 'ssh', title: 'api', status: 'connected', sessionId: 's1' };
  const view: AttentionView = {
    settings: { ...DEFAULT_SETTINGS, ...settings },
    tabs: [tabWith('t1', 'api', pane), tabWith('t2', 'other', { ...pane, id: 'p2', sessionId: 's2' })],
    activeTabId: 't2',
  };
  const h = {
    view,
    focused: false,
    session: 's1' as string | null,
    writes: [] as Partial<Pane>[],
    notes: [] as string[],
    hooks: [] as [string, string][],
    sent: [] as [string, string][],
    focusCalls: 0,
    pane: () => findPane(view.tabs[0].layout, 'p1')!,
    set: (patch: Partial<Pane>) => {
      view.tabs = view.tabs.map((t) => (t.id === 't1' ? { ...t, layout: patchPane(t.layout, 'p1', patch) } : t));
    },
    advance: (ms: number) => vi.advanceTimersByTime(ms),
    att: undefined as unknown as PaneAttention,
  };
  h.att = new PaneAttention('t1', 'p1', {
    now: () => Date.now(),
    view: () => view,
    setPane: (_tab, _pane, patch) => {
      h.writes.push(patch);
      h.set(patch);
    },
    windowFocused: () => h.focused,
    translate: (key) => TEXTS[key],
    notify: (title, body, key) => h.notes.push(`${key}|${title}|${body}`),
    queueWebhook: (url, line) => h.hooks.push([url, line]),
    sessionId: () => h.session,
    send: (id, text) => h.sent.push([id, text]),
    focusTerminal: () => h.focusCalls++,
  });
  setInterval(() => h.att.tick(), 1500);
  return h;
}

beforeEach(() => {
  vi.useFakeTimers();
  vi.setSystemTime(START);
});
afterEach(() => vi.useRealTimers());

describe('pane attention state machine', () => {
  it('follows an agent from working through idle and stalled to waiting and back', () => {
    const h = setup();
    h.att.onOutput(SPIN);
    expect(h.writes).toEqual([{ sawAgent: true }]);
    h.advance(1500);
    expect(h.pane().agentState).toBe('working');

    // The strong cue stays in the recent text: quiet output keeps the pane working...
    h.advance(3000);
    h.att.onOutput('reading files\r\n');
    h.advance(1500);
    expect(h.pane().agentState).toBe('working');
    // ...until the user types, which empties the recent text.
    h.att.noteActivity();
    h.advance(4500);
    expect(h.pane().agentState).toBe('idle');

    h.advance(120_000);
    expect(h.pane().agentState).toBe('stalled');
    expect(h.notes).toEqual(['stall-p1|Stalled (2min+ silent)|api']);

    h.att.onOutput(PROMPT);
    h.advance(1500);
    expect(h.pane().agentState).toBe('waiting');
    expect(h.notes[1]).toBe('wait-p1|Waiting for input|api');

    h.att.noteActivity();
    h.advance(1500);
    expect(h.pane().agentState).toBe('working');
    expect(h.writes.filter((w) => 'sawAgent' in w)).toHaveLength(1);
  });

  it('keeps the pane working for each later chunk until 2000 newer characters push the cue out', () => {
    const h = setup();
    h.att.onOutput('esc to interrupt\r\n');
    h.advance(6000);
    h.att.onOutput('x'.repeat(1900));
    expect(h.att.lastActivityAt).toBe(Date.now());
    h.advance(6000);
    h.att.onOutput('y'.repeat(100));
    h.advance(1500);
    expect(h.pane().agentState).toBe('idle');
  });

  it('treats a plain shell: a numbered line waits, typing works for 4 s, then idle, never stalled', () => {
    const h = setup();
    h.att.onOutput('1. Now run the tests\r\n$ ');
    h.advance(1500);
    expect(h.pane().agentState).toBe('waiting');
    expect(h.notes).toEqual([]); // no agent seen, and only agents notify by default
    h.att.noteActivity();
    h.advance(1500);
    expect(h.pane().agentState).toBe('working');
    h.advance(3000);
    expect(h.pane().agentState).toBe('idle');
    h.advance(600_000);
    expect(h.pane().agentState).toBe('idle');
  });

  it('turns a prompt that came with a spinner into waiting at the next chunk without a working cue', () => {
    const h = setup();
    h.att.onOutput('✳ Allow this command?');
    h.advance(1500);
    expect(h.pane().agentState).toBe('working');
    h.att.onOutput('\r\n');
    h.advance(1500);
    expect(h.pane().agentState).toBe('waiting');
    h.att.onOutput(SPIN_WEAK);
    h.advance(1500);
    expect(h.pane().agentState).toBe('working');
  });

  it('stalls a pane that once showed an agent while cue-less output goes on', () => {
    const h = setup();
    h.att.onOutput(SPIN);
    // The cue leaves the recent text after about 36 lines; stalled 120 s later.
    for (let i = 0; i < 150; i++) {
      h.advance(1500);
      h.att.onOutput(`log line ${i} ${'.'.repeat(40)}\r\n`);
    }
    expect(h.pane().agentState).toBe('stalled');
    expect(h.att.lastActivityAt - START).toBeGreaterThan(30_000);
  });

  it('freezes while the pane is not connected and goes on from the same fields after', () => {
    const h = setup();
    h.att.onOutput(SPIN_WEAK);
    h.advance(1500);
    h.set({ status: 'connecting' });
    h.att.onOutput(PROMPT);
    h.advance(30_000);
    expect(h.pane().agentState).toBe('working');
    h.set({ status: 'connected' });
    h.advance(1500);
    expect(h.pane().agentState).toBe('waiting');
  });

  it('writes the state again after a lost connection cleared it from the record', () => {
    const h = setup();
    h.att.onOutput(PROMPT);
    h.advance(1500);
    h.set({ status: 'closed', agentState: undefined });
    h.att.noteStateCleared();
    h.set({ status: 'connected' });
    h.advance(1500);
    expect(h.pane().agentState).toBe('waiting');
  });

  it('with detection off keeps every pane idle but still records that an agent was seen', () => {
    const h = setup({ agentDetect: false });
    h.att.onOutput(SPIN + FILLER);
    h.att.onOutput(PROMPT);
    h.advance(3000);
    expect(h.pane().sawAgent).toBe(true);
    expect(h.pane().agentState).toBeUndefined();

    h.view.settings = { ...h.view.settings!, agentDetect: true };
    h.advance(1500);
    expect(h.pane().agentState).toBe('waiting');
    h.view.settings = { ...h.view.settings, agentDetect: false };
    h.advance(1500);
    expect(h.pane().agentState).toBeUndefined();
    expect(h.att.attentionState).toBe('idle');
  });
});

describe('notifications', () => {
  it.each([
    ['window focused on this tab', { focused: true, active: 't1' }, {}, []],
    ['window focused on another tab', { focused: true, active: 't2' }, {}, ['wait-p1']],
    ['window unfocused on this tab', { focused: false, active: 't1' }, {}, ['wait-p1']],
    ['notifications off', { focused: false, active: 't2' }, { notifyEnabled: false }, []],
  ] as const)('%s', (_name, win, settings, keys) => {
    const h = setup(settings);
    h.focused = win.focused;
    h.view.activeTabId = win.active;
    h.att.onOutput(SPIN + FILLER);
    h.att.onOutput(PROMPT);
    h.advance(1500);
    expect(h.pane().agentState).toBe('waiting');
    expect(h.notes.map((n) => n.split('|')[0])).toEqual(keys);
  });

  it('notifies a pane without an agent when notifications are not limited to agents', () => {
    const h = setup({ notifyAgentsOnly: false });
    h.att.onOutput('Overwrite? ');
    h.advance(1500);
    expect(h.notes).toEqual(['wait-p1|Waiting for input|api']);
  });
});

describe('webhook lines', () => {
  const URL = '  https://hooks.example.test/abc  ';
  const waitingEpisode = (h: ReturnType<typeof setup>) => {
    h.att.onOutput(SPIN + FILLER);
    h.att.onOutput(PROMPT);
  };

  it('queues exactly one line per episode when nothing repeats', () => {
    const h = setup({ webhookUrl: URL });
    waitingEpisode(h);
    h.advance(1500);
    h.advance(30 * 60_000);
    expect(h.hooks).toEqual([['https://hooks.example.test/abc', '[Parlowen] api — Waiting for input']]);
    // A new episode after the user answered gets its own line.
    h.att.noteActivity();
    h.advance(1500);
    h.att.onOutput(PROMPT);
    h.advance(1500);
    expect(h.hooks).toHaveLength(2);
  });

  it('repeats every webhookRepeatMin minutes while the episode lasts, stalled continuing waiting', () => {
    const h = setup({ webhookUrl: URL, webhookRepeatMin: 5 });
    waitingEpisode(h);
    h.advance(1500);
    h.advance(5 * 60_000);
    expect(h.hooks).toHaveLength(2);
    // The answer ends the episode; the agent then goes silent and stalls: a new episode.
    h.att.noteActivity();
    h.advance(1500);
    expect(h.hooks).toHaveLength(2);
    h.advance(121_500);
    expect(h.pane().agentState).toBe('stalled');
    expect(h.hooks[2][1]).toBe('[Parlowen] api — Stalled (2min+ silent)');
  });

  it('holds a line back while the window has the focus and sends it at the first unfocused run after the delay', () => {
    const h = setup({ webhookUrl: URL, webhookDelayMin: 2 });
    h.focused = true;
    waitingEpisode(h);
    h.advance(1500);
    h.advance(3 * 60_000);
    expect(h.hooks).toEqual([]);
    h.focused = false;
    h.advance(1500);
    expect(h.hooks).toHaveLength(1);
  });

  it.each([
    ['no address', { webhookUrl: '   ' }],
    ['notifications off', { webhookUrl: URL, notifyEnabled: false }],
  ])('sends nothing with %s', (_name, settings) => {
    const h = setup(settings);
    waitingEpisode(h);
    h.advance(10 * 60_000);
    expect(h.pane().agentState).toBe('waiting');
    expect(h.hooks).toEqual([]);
  });
});

describe('sendQuickReply', () => {
  it('answers at once: working in the record, the text to the own session, focus back', () => {
    const h = setup();
    h.att.onOutput(PROMPT);
    h.advance(1500);
    h.att.sendQuickReply('1');
    expect(h.pane().agentState).toBe('working');
    expect(h.sent).toEqual([['s1', '1']]);
    expect(h.att.promptSeen).toBe(false);
    expect(h.focusCalls).toBe(1);
  });

  it('sends nothing and changes nothing without a session', () => {
    const h = setup();
    h.session = null;
    h.att.onOutput(PROMPT);
    h.advance(1500);
    h.att.sendQuickReply('\r');
    expect(h.sent).toEqual([]);
    expect(h.pane().agentState).toBe('waiting');
  });
});
