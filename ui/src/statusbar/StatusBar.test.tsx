// @vitest-environment jsdom
import { act } from 'react';
import { createRoot } from 'react-dom/client';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { Pane } from '../layout/tree';
import { appStore } from '../store/appStore';
import { StatusBar } from './StatusBar';

const usage = vi.hoisted(() => ({
  today: { input: 1500, output: 500, cacheRead: 0, cacheWrite: 0, costUsd: 1.25, messages: 3, found: true } as unknown,
  remote: { input: 0, output: 0, cacheRead: 10_000, cacheWrite: 0, costUsd: 0.5, messages: 1, found: true } as unknown,
}));
vi.mock('../bridge/backend', async (importOriginal) => {
  const real = await importOriginal<typeof import('../bridge/backend')>();
  return {
    ...real,
    backend: {
      ...real.backend,
      usageToday: async () => usage.today,
      usageRemote: async () => usage.remote,
      saveSettings: async () => null,
    },
  };
});

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

const container = document.createElement('div');
document.body.append(container);
const root = createRoot(container);
const text = (sel: string) => container.querySelector(sel)?.textContent ?? null;

let tabId = '';
let paneId = '';
const setPane = (patch: Partial<Pane>) => act(() => appStore.getState().setPane(tabId, paneId, patch));

beforeEach(() => {
  vi.useFakeTimers();
  appStore.getState().setLocale('en');
  appStore.setState({ servers: [{ id: 'srv-1', kind: 'ssh', name: 'web', host: 'web.example' }] });
  tabId = appStore.getState().openSshTab(appStore.getState().servers[0]);
  paneId = appStore.getState().tabs.find((t) => t.id === tabId)!.activePaneId;
  act(() => root.render(<StatusBar />));
});

afterEach(() => {
  act(() => root.render(null));
  appStore.getState().closeAllTabs();
  vi.useRealTimers();
});

describe('status bar', () => {
  it('shows the attention state of a connected pane, else its connection status', () => {
    expect(text('.sb-title')).toBe('web');
    expect(text('.sb-host')).toBe('@web.example');
    expect(text('.sb-badge')).toBe('connecting…');
    setPane({ status: 'connected', user: 'deploy' });
    expect(text('.sb-host')).toBe('deploy@web.example');
    expect(text('.sb-badge')).toBe('connected');
    setPane({ agentState: 'working' });
    expect(text('.sb-badge')).toBe('working');
    expect(text('[data-item="chip"]')).toBe('▶ 1');
    setPane({ agentState: 'waiting' });
    expect(text('[data-item="chip"]')).toBe('⏸ 1');
    setPane({ status: 'closed' });
    expect(text('.sb-badge')).toBe('disconnected');
    expect(container.querySelector('[data-item="chip"]')).toBeNull();
  });

  it('shows the size only once the pane has reported it', () => {
    expect(container.querySelector('[data-item="size"]')).toBeNull();
    setPane({ cols: 120, rows: 36 });
    expect(text('[data-item="size"]')).toBe('120×36');
    expect(container.querySelector('[data-item="size"] span')!.getAttribute('title')).toBe('UTF-8 · xterm-256color');
  });

  it('adds this PC and the connected servers in the usage item and its popover', async () => {
    setPane({ status: 'connected' });
    await act(() => vi.advanceTimersByTimeAsync(3000));
    expect(text('.sb-usage')).toBe('✦ $1.25 · 2.0k');
    await act(() => vi.advanceTimersByTimeAsync(12_000));
    expect(text('.sb-usage')).toBe('✦ $1.75 · 12.0k');
    expect(container.querySelector('.sb-usage')!.getAttribute('title')).toBe(
      'Today 24h · in 1.5k / out 500 / cache 10.0k · 4 msg (approx.)\nlocal $1.25 · remote $0.50',
    );
    act(() => (container.querySelector('.sb-usage') as HTMLButtonElement).click());
    const rows = [...container.querySelectorAll('.usage-row')].map((r) => [...r.children].map((c) => c.textContent));
    expect(rows).toEqual([
      ['Local (this PC)', '$1.25', '2.0k'],
      ['web', '$0.50', '10.0k'],
      ['Total', '$1.75', '12.0k'],
    ]);
  });

  it('shows no usage item for a day without cost or messages', async () => {
    usage.today = { found: true, costUsd: 0, messages: 0 };
    await act(() => vi.advanceTimersByTimeAsync(3000));
    expect(container.querySelector('.sb-usage')).toBeNull();
  });
});
