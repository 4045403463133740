// @vitest-environment jsdom
import { act } from 'react';
import { createRoot } from 'react-dom/client';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { findPane, type Pane as PaneRecord } from '../layout/tree';
import { appStore, useAppStore } from '../store/appStore';
import { noteSessionActivity, readAgentLog, sendAsUser, useAttention, useTaskbarBadge, type PaneAttentionApi } from '.';

const calls = vi.hoisted(() => ({ send: [] as [string, string][], badge: [] as number[] }));
vi.mock('../bridge/backend', async (importOriginal) => {
  const real = await importOriginal<typeof import('../bridge/backend')>();
  return {
    ...real,
    backend: {
      ...real.backend,
      sshSend: async (id: string, b64: string) => void calls.send.push([id, atob(b64)]),
      setTaskbarBadge: async (count: number) => void calls.badge.push(count),
      sendWebhook: async () => null,
      saveSettings: async () => null,
    },
  };
});

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

const PROMPT = 'Do you want to proceed?\r\n❯ 1. Yes\r\n  2. No\r\n';
let api: PaneAttentionApi;

function TestPane({ tabId, paneId }: { tabId: string; paneId: string }) {
  const layout = useAppStore((s) => s.tabs.find((t) => t.id === tabId)?.layout);
  const pane = layout && findPane(layout, paneId);
  if (!pane) return null;
  return <Inner tabId={tabId} pane={pane} />;
}
function Inner({ tabId, pane }: { tabId: string; pane: PaneRecord }) {
  api = useAttention({ tabId, pane });
  return <div>{api.quickReplyBar}</div>;
}
function Badge() {
  useTaskbarBadge();
  return null;
}

describe('useAttention in a pane', () => {
  const container = document.createElement('div');
  document.body.append(container);
  const root = createRoot(container);
  let tabId = '';
  let paneId = '';
  const record = () => findPane(appStore.getState().tabs.find((t) => t.id === tabId)!.layout, paneId)!;
  const rerender = () => act(() => root.render(<><TestPane tabId={tabId} paneId={paneId} /><Badge /></>));

  beforeEach(() => {
    vi.useFakeTimers();
    calls.send.length = 0;
    calls.badge.length = 0;
    tabId = appStore.getState().openLocalTab('api');
    paneId = appStore.getState().tabs.find((t) => t.id === tabId)!.activePaneId;
    appStore.getState().setPane(tabId, paneId, { status: 'connected', sessionId: 'sess-1' });
    appStore.getState().updateSettings({ quickApprove: true, notifyAgentsOnly: false });
    rerender();
  });
  afterEach(() => {
    act(() => root.render(null));
    appStore.getState().closeAllTabs();
    vi.useRealTimers();
  });

  it('marks the pane waiting, shows the quick replies, and a reply answers at once', () => {
    act(() => api.onOutput(PROMPT));
    act(() => void vi.advanceTimersByTime(1500));
    expect(record().agentState).toBe('waiting');
    expect(calls.badge.at(-1)).toBe(1);
    const buttons = [...container.querySelectorAll('.approve-bar button')].map((b) => b.textContent);
    expect(buttons).toEqual(['1', '2', '3', 'Enter', 'Esc']);
    expect(readAgentLog(paneId)).toMatchObject({ state: 'waiting', reason: 'prompt' });

    act(() => (container.querySelector('.approve-bar button') as HTMLButtonElement).click());
    expect(calls.send).toEqual([['sess-1', '1']]);
    expect(record().agentState).toBe('working');
    expect(container.querySelector('.approve-bar')).toBeNull();
    expect(calls.badge.at(-1)).toBe(0);
  });

  it('counts text sent to the pane\'s session from elsewhere as the user answering', () => {
    act(() => api.onOutput(PROMPT));
    act(() => void vi.advanceTimersByTime(1500));
    noteSessionActivity('sess-other');
    act(() => void vi.advanceTimersByTime(1500));
    expect(record().agentState).toBe('waiting');

    sendAsUser(['sess-1'], 'git status\n');
    expect(calls.send).toEqual([['sess-1', 'git status\n']]);
    act(() => void vi.advanceTimersByTime(1500));
    expect(record().agentState).toBe('working');
  });

  it('forgets the pane\'s detection log when it unmounts', () => {
    expect(readAgentLog(paneId)).toEqual({ buf: '', state: 'idle', reason: '' });
    act(() => root.render(null));
    expect(readAgentLog(paneId)).toBeNull();
  });
});
