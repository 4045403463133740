// The React side of attention: the hook a terminal pane runs for its own tracking, and the
// main window's taskbar badge.
import { useEffect, useRef, type ReactElement } from 'react';
import { backend, textToBase64 } from '../bridge/backend';
import { translate } from '../i18n/translate';
import type { Pane } from '../layout/tree';
import { appStore, useAppStore } from '../store/appStore';
import { AttentionClock } from './clock';
import { ATTENTION } from './detect';
import { notifyDesktop } from './notify';
import { PaneAttention, type AttentionDeps } from './paneAttention';
import { QuickReplyBar } from './QuickReplyBar';
import { activityTargets, registerAgentLog, unregisterAgentLog } from './registry';
import { taskbarCount } from './summary';
import { queueWebhookLine } from './webhook';

export interface AttentionPaneContext {
  tabId: string;
  pane: Pane;
  // The pane's running session, none while it has none (before the first connect, during a
  // reconnect). Without it the pane record's `sessionId` is used.
  getSessionId?: () => string | null | undefined;
  // Gives the emulator the keyboard focus (after a quick reply).
  focusTerminal?: () => void;
}

export interface PaneAttentionApi {
  // Every decoded output chunk of the pane's session.
  onOutput(text: string): void;
  // Every text input the emulator emits (keys, paste, mouse and focus reports).
  onUserInput(): void;
  // An error or lost connection ended the session: the question on screen is void.
  clearPrompt(): void;
  sendQuickReply(text: string): void;
  // The quick-reply bar while the pane waits and quick replies are on; null otherwise.
  quickReplyBar: ReactElement | null;
}

type Handlers = Omit<PaneAttentionApi, 'quickReplyBar'>;

const sessionOf = (ctx: AttentionPaneContext) => (ctx.getSessionId ? ctx.getSessionId() : ctx.pane.sessionId);

function storeDeps(ctx: { current: AttentionPaneContext }): AttentionDeps {
  return {
    now: () => Date.now(),
    view: () => appStore.getState(),
    setPane: (tabId, paneId, patch) => appStore.getState().setPane(tabId, paneId, patch),
    windowFocused: () => typeof document !== 'undefined' && document.hasFocus(),
    translate: (key) => translate(appStore.getState().locale, key),
    notify: (title, body, key) => void notifyDesktop(title, body, key),
    queueWebhook: queueWebhookLine,
    sessionId: () => sessionOf(ctx.current),
    send: (sessionId, text) => void backend.sshSend(sessionId, textToBase64(text)).catch(() => {}),
    focusTerminal: () => ctx.current.focusTerminal?.(),
  };
}

export function useAttention(context: AttentionPaneContext): PaneAttentionApi {
  const ctx = useRef(context);
  ctx.current = context;
  const { tabId, pane } = context;
  const paneId = pane.id;

  const tracker = useRef<PaneAttention | null>(null);
  tracker.current ??= new PaneAttention(tabId, paneId, storeDeps(ctx));
  const track = tracker.current;
  track.tabId = tabId;

  // The check's clock, started again with every change of the connection status. Whatever the
  // tracker is told may make the next check due sooner: each event pokes the clock.
  const clock = useRef<AttentionClock | null>(null);
  const poke = (): void => clock.current?.poke();
  const thenPoke =
    <A extends unknown[]>(tell: (...args: A) => void) =>
    (...args: A): void => {
      tell(...args);
      poke();
    };

  const handlers = useRef<Handlers | null>(null);
  handlers.current ??= {
    onOutput: thenPoke((text: string) => track.onOutput(text)),
    onUserInput: thenPoke(() => track.noteActivity()),
    clearPrompt: thenPoke(() => track.clearPrompt()),
    sendQuickReply: thenPoke((text: string) => track.sendQuickReply(text)),
  };

  useEffect(() => {
    registerAgentLog(paneId, () => track.snapshot());
    const target = {
      sessionId: () => sessionOf(ctx.current),
      noteActivity: thenPoke(() => track.noteActivity()),
    };
    activityTargets.set(paneId, target);
    return () => {
      unregisterAgentLog(paneId);
      if (activityTargets.get(paneId) === target) activityTargets.delete(paneId);
    };
  }, [paneId, track]);

  // The check restarts with every change of the connection status; runs while the pane is
  // not connected change nothing.
  useEffect(() => {
    const started = new AttentionClock(track, ATTENTION.tickMs);
    clock.current = started;
    return () => {
      started.stop();
      if (clock.current === started) clock.current = null;
    };
  }, [pane.status, track]);

  // Paths that end a connection clear the record's state; the tracker follows, so that the
  // next check after a reconnect writes the state again.
  useEffect(() => {
    if (pane.agentState !== undefined) return;
    track.noteStateCleared();
    poke();
  }, [pane.agentState, track]);

  // Turning detection on or off changes what the next check does.
  const agentDetect = useAppStore((s) => s.settings?.agentDetect);
  useEffect(() => {
    clock.current?.poke();
  }, [agentDetect]);

  const quickApprove = useAppStore((s) => s.settings?.quickApprove ?? false);
  const showBar = quickApprove && pane.status === 'connected' && pane.agentState === 'waiting';
  const { sendQuickReply } = handlers.current;
  return {
    ...handlers.current,
    quickReplyBar: showBar ? <QuickReplyBar onReply={sendQuickReply} /> : null,
  };
}

// Keeps the taskbar's dot in step with the number of panes that need the user: sent once at
// mount and then on every change; a failure is ignored (the next change sends again).
export function useTaskbarBadge(): number {
  const count = useAppStore((s) => taskbarCount(s.tabs, s.settings));
  useEffect(() => {
    backend.setTaskbarBadge(count).catch(() => {});
  }, [count]);
  return count;
}
