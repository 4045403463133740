// One pane's attention tracking: the fields fed by its output and its user's input, and the
// periodic check that turns them into the pane's state and raises notifications and webhook
// lines. Everything it reads or calls outside itself comes in through `AttentionDeps`, so the
// state machine runs on a fake clock in tests.
import { findPane, type AgentState, type Pane, type Tab } from '../layout/tree';
import type { Settings } from '../model/records';
import { DEFAULT_SETTINGS } from '../store/settings';
import { ATTENTION, detectAgentCues, strippedTail, type CueReason } from './detect';
import type { AgentLogSnapshot } from './registry';

export interface AttentionView {
  settings: Settings | null;
  tabs: Tab[];
  activeTabId: string | null;
}

export interface AttentionDeps {
  now(): number;
  view(): AttentionView;
  setPane(tabId: string, paneId: string, patch: Partial<Pane>): void;
  windowFocused(): boolean;
  translate(key: 'notify.waiting' | 'notify.stalled'): string;
  notify(title: string, body: string, key: string): void;
  queueWebhook(url: string, line: string): void;
  // The pane's current session, none while it has none.
  sessionId(): string | null | undefined;
  send(sessionId: string, text: string): void;
  focusTerminal(): void;
}

export class PaneAttention {
  recentText = '';
  lastActivityAt = 0;
  promptSeen = false;
  agentSeen = false;
  attentionState: AgentState = 'idle';
  lastReason: CueReason = '';
  attentionSince = 0;
  lastWebhookAt = 0;

  constructor(
    public tabId: string,
    public readonly paneId: string,
    private readonly deps: AttentionDeps,
  ) {}

  onOutput(chunk: string): void {
    this.recentText = (this.recentText + strippedTail(chunk, ATTENTION.recentChars)).slice(-ATTENTION.recentChars);
    const cues = detectAgentCues(chunk, this.recentText);
    if (cues.reason) this.lastReason = cues.reason;
    if (cues.strong && !this.agentSeen) {
      this.agentSeen = true;
      this.deps.setPane(this.tabId, this.paneId, { sawAgent: true });
    }
    if (cues.working) {
      this.lastActivityAt = this.deps.now();
      this.promptSeen = false;
    }
    if (cues.waiting) this.promptSeen = true;
  }

  noteActivity(): void {
    this.promptSeen = false;
    this.recentText = '';
    this.lastActivityAt = this.deps.now();
  }

  clearPrompt(): void {
    this.promptSeen = false;
  }

  // The pane record's state was cleared from outside (a connection ended): absent counts as
  // idle, so the next check writes the state again when it is anything else.
  noteStateCleared(): void {
    this.attentionState = 'idle';
  }

  snapshot(): AgentLogSnapshot {
    return { buf: this.recentText, state: this.attentionState, reason: this.lastReason };
  }

  sendQuickReply(text: string): void {
    const sessionId = this.deps.sessionId();
    if (sessionId) {
      this.noteActivity();
      if (this.attentionState === 'waiting' || this.attentionState === 'stalled') {
        this.attentionState = 'working';
        this.deps.setPane(this.tabId, this.paneId, { agentState: 'working' });
      }
      this.deps.send(sessionId, text);
    }
    this.deps.focusTerminal();
  }

  // The pane's tab and settings while the pane is connected; runs change nothing otherwise.
  private connected(): { view: AttentionView; tab: Tab; settings: Settings } | null {
    const view = this.deps.view();
    const tab = view.tabs.find((t) => t.id === this.tabId);
    const pane = tab ? findPane(tab.layout, this.paneId) : undefined;
    if (!tab || !pane || pane.status !== 'connected') return null;
    return { view, tab, settings: { ...DEFAULT_SETTINGS, ...view.settings } };
  }

  tick(): void {
    const at = this.connected();
    if (!at) return;
    const { view, tab, settings } = at;

    if (!settings.agentDetect) {
      this.attentionSince = 0;
      this.lastWebhookAt = 0;
      if (this.attentionState !== 'idle') {
        this.attentionState = 'idle';
        this.deps.setPane(this.tabId, this.paneId, { agentState: undefined });
      }
      return;
    }

    const now = this.deps.now();
    const state = this.compute(now);
    const considered = settings.notifyEnabled && (!settings.notifyAgentsOnly || this.agentSeen);
    const tabTitle = tab.title;
    this.webhookStep(state, now, settings, considered, tabTitle);

    if (state === this.attentionState) return;
    this.attentionState = state;
    this.deps.setPane(this.tabId, this.paneId, { agentState: state });

    if (!considered) return;
    if (this.deps.windowFocused() && view.activeTabId === this.tabId) return;
    if (state === 'waiting') this.deps.notify(this.deps.translate('notify.waiting'), tabTitle, `wait-${this.paneId}`);
    else if (state === 'stalled') this.deps.notify(this.deps.translate('notify.stalled'), tabTitle, `stall-${this.paneId}`);
  }

  // When a run of `tick` can next change anything, if nothing happens meanwhile; null while
  // only an event can (output, input, a quick reply, the record's state cleared, a change of
  // the connection status or of `agentDetect`). A waiting or stalled pane is checked every
  // period: whether its webhook line is due also hangs on the window's focus.
  nextCheckAt(now: number): number | null {
    const at = this.connected();
    if (!at) return null;
    const settled = this.attentionSince === 0 && this.lastWebhookAt === 0;
    if (!at.settings.agentDetect) return settled && this.attentionState === 'idle' ? null : now;
    const state = this.compute(now);
    if (!settled || state !== this.attentionState || state === 'waiting' || state === 'stalled') return now;
    if (state === 'working') return this.lastActivityAt + ATTENTION.workingWindowMs;
    // Idle: an agent's pane stalls once it has been quiet for longer than the stall time.
    if (this.agentSeen && this.lastActivityAt > 0) return this.lastActivityAt + ATTENTION.stallAfterMs + 1;
    return null;
  }

  private compute(now: number): AgentState {
    if (this.promptSeen) return 'waiting';
    const quiet = now - this.lastActivityAt;
    if (quiet < ATTENTION.workingWindowMs) return 'working';
    if (this.agentSeen && this.lastActivityAt > 0 && quiet > ATTENTION.stallAfterMs) return 'stalled';
    return 'idle';
  }

  private webhookStep(state: AgentState, now: number, settings: Settings, considered: boolean, tabTitle: string): void {
    if (state !== 'waiting' && state !== 'stalled') {
      this.attentionSince = 0;
      this.lastWebhookAt = 0;
      return;
    }
    if (this.attentionSince === 0) this.attentionSince = now;
    const url = (settings.webhookUrl ?? '').trim();
    if (!url || !considered || this.deps.windowFocused()) return;
    const delay = (Number(settings.webhookDelayMin) || 0) * 60_000;
    const repeat = (Number(settings.webhookRepeatMin) || 0) * 60_000;
    const due =
      this.lastWebhookAt === 0
        ? now - this.attentionSince >= delay
        : repeat > 0 && now - this.lastWebhookAt >= repeat;
    if (!due) return;
    this.lastWebhookAt = now;
    const what = this.deps.translate(state === 'waiting' ? 'notify.waiting' : 'notify.stalled');
    this.deps.queueWebhook(url, `[Parlowen] ${tabTitle} — ${what}`);
  }
}
