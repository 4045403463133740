import { describe, expect, it } from 'vitest';
import { leaf, type Pane, type Tab } from '../layout/tree';
import { createTabPersistence, folderLabel, loadSavedTabs, TABS_KEY } from './savedTabs';

function memory(initial: Record<string, string> = {}) {
  const data = new Map(Object.entries(initial));
  let writes = 0;
  const storage = {
    getItem: (k: string) => data.get(k) ?? null,
    setItem: (k: string, v: string) => {
      writes++;
      data.set(k, v);
    },
  };
  return { data, storage: () => storage, writes: () => writes };
}

describe('folderLabel', () => {
  it.each([
    ['/home/me/proj/', 'proj'],
    ['C:\\work\\site\\', 'site'],
    ['/srv/a\\b', 'b'],
    ['name', 'name'],
    ['/', ''],
    ['C:\\', 'C:'],
  ])('%j is labelled %j', (path, label) => {
    expect(folderLabel(path)).toBe(label);
  });
});

describe('saved tabs', () => {
  const local: Pane = {
    id: 'pane-1',
    kind: 'local',
    title: 'L',
    status: 'connected',
    launchCwd: '/start',
    cwd: '/now',
    launchStartup: 'make',
    sessionId: 's1',
  };
  const ssh: Pane = { id: 'pane-2', kind: 'ssh', serverId: 'srv', title: 'web', status: 'connecting' };
  const tabs: Tab[] = [
    {
      id: 'tab-1',
      title: 'mixed',
      activePaneId: 'pane-1',
      layout: { type: 'split', id: 'split-1', dir: 'row', ratio: 0.3, a: leaf(local), b: leaf(ssh) },
    },
  ];

  it('saves titles and layouts without page ids, and writes only when the saved form changes', () => {
    const m = memory();
    const persist = createTabPersistence(m.storage);
    persist(tabs);
    expect(JSON.parse(m.data.get(TABS_KEY)!)).toEqual([
      {
        title: 'mixed',
        layout: {
          type: 'split',
          dir: 'row',
          ratio: 0.3,
          a: { type: 'pane', kind: 'local', cwd: '/now', startup: 'make' },
          b: { type: 'pane', kind: 'ssh', serverId: 'srv' },
        },
      },
    ]);
    persist([{ ...tabs[0], layout: { ...tabs[0].layout } }]); // new objects, same saved form
    expect(m.writes()).toBe(1);
    persist([]);
    expect(m.data.get(TABS_KEY)).toBe('[]');
  });

  it('ignores storage that refuses to write', () => {
    const persist = createTabPersistence(() => ({
      getItem: () => null,
      setItem: () => {
        throw new Error('QuotaExceededError');
      },
    }));
    expect(() => persist(tabs)).not.toThrow();
  });

  it.each([
    ['nothing stored', undefined, []],
    ['no JSON', '{oops', []],
    ['not a list', '{"title":"x"}', []],
  ])('reads %s as no tabs', (_name, text, expected) => {
    const m = memory(text === undefined ? {} : { [TABS_KEY]: text });
    expect(loadSavedTabs(m.storage)).toEqual(expected);
  });

  it('keeps the well-formed tabs and parts of a damaged list', () => {
    const good = { type: 'pane', kind: 'local', cwd: '/x' };
    const stored = [
      { title: 'ok', layout: good },
      { title: 'bad leaf beside good', layout: { type: 'split', dir: 'row', ratio: 0.5, a: good, b: { type: 'pane' } } },
      { title: 'bad ratio', layout: { type: 'split', dir: 'row', ratio: 'half', a: good, b: good } },
      { title: 7, layout: good },
      { title: 'old', kind: 'ssh', serverId: 'srv', cwd: null },
      { title: 'old bad', kind: 3 },
      null,
      'text',
    ];
    const m = memory({ [TABS_KEY]: JSON.stringify(stored) });
    expect(loadSavedTabs(m.storage)).toEqual([
      { title: 'ok', layout: good },
      { title: 'bad leaf beside good', layout: good },
      { title: 'old', kind: 'ssh', serverId: 'srv', cwd: undefined },
    ]);
  });
});
