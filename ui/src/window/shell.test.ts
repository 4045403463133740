import { describe, expect, it, vi } from 'vitest';
import { leaf, newLocalPane, type Tab } from '../layout/tree';
import { dividerRatio, holdsClose, runStartupChain, windowTitle, type StartupDeps } from './shell';

const tab = (id: string, title: string): Tab => {
  const pane = newLocalPane(title);
  return { id, title, layout: leaf(pane), activePaneId: pane.id };
};

describe('window title', () => {
  const tabs = [tab('tab-a', 'Local'), tab('tab-b', 'web-1')];
  it.each([
    [null, 'Parlowen'],
    ['tab-b', 'web-1 — Parlowen'],
    ['tab-gone', 'Parlowen'],
  ])('active %s gives %s', (active, title) => {
    expect(windowTitle(tabs, active)).toBe(title);
  });
});

describe('close request', () => {
  it.each([
    [0, null, false],
    [2, null, true],
    [2, {}, true],
    [2, { confirmQuit: true }, true],
    [2, { confirmQuit: false }, false],
  ] as const)('%i connected with %j holds: %s', (n, settings, held) => {
    expect(holdsClose(n, settings)).toBe(held);
  });
});

describe('divider drag ratio', () => {
  const box = { left: 20, top: 10, width: 60, height: 40 };
  it.each([
    ['row', 50, 0.5],
    ['row', 0, 0.1], // past the left edge
    ['row', 100, 0.9], // past the right edge
    ['col', 20, 0.25],
  ] as const)('%s at %d gives %d', (dir, pos, ratio) => {
    expect(dividerRatio(dir, pos, box)).toBeCloseTo(ratio);
  });
  it('ignores a container without extent', () => {
    expect(dividerRatio('row', 50, { ...box, width: 0 })).toBeNull();
  });
});

describe('start-up chain', () => {
  const deps = (over: Partial<StartupDeps> = {}) => {
    const steps: string[] = [];
    const d: StartupDeps = {
      loadConfig: async () => void steps.push('load'),
      restoreTabs: async () => void steps.push('restore'),
      takeInitialCwd: async () => (steps.push('cwd'), '/work/site'),
      openLocalTabInFolder: (p) => void steps.push(`open ${p}`),
      log: vi.fn(),
      ...over,
    };
    return { d, steps };
  };

  it('opens the launch folder after the restored tabs', async () => {
    const { d, steps } = deps();
    await runStartupChain(d);
    expect(steps).toEqual(['load', 'restore', 'cwd', 'open /work/site']);
    expect(d.log).not.toHaveBeenCalled();
  });

  it('opens nothing without a launch folder', async () => {
    const { d, steps } = deps({ takeInitialCwd: async () => null });
    await runStartupChain(d);
    expect(steps).toEqual(['load', 'restore']);
  });

  it('stops at a failed configuration load and logs it under loadConfig', async () => {
    const { d, steps } = deps({ loadConfig: () => Promise.reject('parse servers.toml: bad') });
    await runStartupChain(d);
    expect(steps).toEqual([]);
    expect(d.log).toHaveBeenCalledWith('loadConfig', 'parse servers.toml: bad');
  });
});
