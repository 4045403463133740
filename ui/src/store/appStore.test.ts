import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { createBackend } from '../bridge/backend';
import type { Args } from '../bridge/transport';
import { allPanes, type Pane, type Tab } from '../layout/tree';
import { newAdhocEntry } from '../serverEntries';
import { createAppStore, ListChangedOnDisk, SecretNotStored, type AppState } from './createAppStore';
import type { Config, Server } from '../model/records';
import { TABS_KEY } from './savedTabs';
import { defaultSettings } from './settings';

const web: Server = { id: 'web', kind: 'ssh', name: 'web', host: 'web.example', user: 'u', auth: 'password', folder: 'Prod' };
const db: Server = { id: 'db', kind: 'ssh', name: 'db', host: 'db.example', user: 'u', auth: 'key', folder: 'Prod' };
const proj: Server = { id: 'proj', kind: 'local', name: '', path: '/home/u/proj/', startup: 'make' };

function fixture(): Config {
  return {
    version: 1,
    // Deliberately far from the defaults: a save of defaults would show.
    settings: { ...defaultSettings('tokyo-night'), fontSize: 18, scrollback: 500, pinnedServers: ['db', 'local', 'gone'] },
    folders: [{ name: 'Prod' }, { name: 'Dev' }],
    servers: [web, db, proj],
    snippets: [],
  };
}

type Handler = (args: Args) => unknown;

function setup(opts: { stored?: Record<string, string>; handlers?: Record<string, Handler>; config?: Config } = {}) {
  const config = opts.config ?? fixture();
  const calls: Array<[string, Args]> = [];
  const handlers: Record<string, Handler> = {
    load_config: () => structuredClone(config),
    save_server: (a) => ({ ...(a.server as Server), id: (a.server as Server).id || 'new-id' }),
    has_secret: () => true,
    ...opts.handlers,
  };
  const backend = createBackend(async (cmd, args = {}) => {
    calls.push([cmd, args]);
    return handlers[cmd] ? handlers[cmd](args) : null;
  });
  const data = new Map(Object.entries(opts.stored ?? {}));
  const storage = { getItem: (k: string) => data.get(k) ?? null, setItem: (k: string, v: string) => void data.set(k, v) };
  const applied: string[] = [];
  const logged: string[] = [];
  const store = createAppStore({
    backend,
    storage: () => storage,
    theme: { load: () => 'midnight', save: (id) => void data.set('parlowen.theme', id), apply: (id) => void applied.push(id) },
    locale: { load: () => 'ko', save: (l) => void data.set('parlowen.locale', l) },
    log: (action) => void logged.push(action),
  });
  const of = (cmd: string) => calls.filter(([c]) => c === cmd).map(([, a]) => a);
  return { store, s: () => store.getState(), calls, of, data, applied, logged };
}

const paneIds = (tab: Tab) => allPanes(tab.layout).map((p) => p.id);
const titles = (tabs: Tab[]) => tabs.map((t) => t.title);
const savedTitles = (data: Map<string, string>) => (JSON.parse(data.get(TABS_KEY) ?? '[]') as Tab[]).map((t) => t.title);
const connected = (tab: Tab, paneId: string, patch: Partial<Pane>) => ({ tab, paneId, patch });

// The tabs are saved once the back end has written the ids they name (see tabsSlice).
const idsWritten = () => vi.advanceTimersByTimeAsync(0);

beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());

describe('initial state and window state', () => {
  it.each([
    [{}, 'full', 252, false],
    [{ 'parlowen.sidebarMode': 'rail', 'parlowen.sidebarWidth': '999', 'parlowen.autoHide': '1' }, 'rail', 999, true],
    [{ 'parlowen.sidebarWidth': '0', 'parlowen.autoHide': '0' }, 'full', 252, false],
    [{ 'parlowen.sidebarWidth': 'wide' }, 'full', 252, false],
  ])('reads %j', (stored, mode, width, autoHide) => {
    const { s } = setup({ stored: stored as Record<string, string> });
    expect([s().sidebarMode, s().sidebarWidth, s().autoHide]).toEqual([mode, width, autoHide]);
    expect([s().themeId, s().locale]).toEqual(['midnight', 'ko']);
  });

  it('sets the sidebar width at once, clamped and rounded, and stores it 300 ms after the last change', () => {
    const { s, data } = setup();
    s().setSidebarWidth(600);
    expect(s().sidebarWidth).toBe(460);
    vi.advanceTimersByTime(299);
    s().setSidebarWidth(200.6);
    expect(s().sidebarWidth).toBe(201);
    vi.advanceTimersByTime(299);
    expect(data.has('parlowen.sidebarWidth')).toBe(false);
    vi.advanceTimersByTime(1);
    expect(data.get('parlowen.sidebarWidth')).toBe('201');
  });

  it('toggles and stores sidebar mode, auto-hide, theme and language', () => {
    const { s, data, applied } = setup();
    s().toggleSidebar();
    s().toggleAutoHide();
    s().toggleAutoHide(true);
    s().setTheme('dawn');
    s().setLocale('ja');
    s().togglePalette();
    s().toggleSettings(false);
    expect([s().sidebarMode, s().autoHide, s().themeId, s().locale, s().paletteOpen, s().settingsOpen]).toEqual(
      ['rail', true, 'dawn', 'ja', true, false],
    );
    expect(Object.fromEntries(data)).toMatchObject({
      'parlowen.sidebarMode': 'rail',
      'parlowen.autoHide': '1',
      'parlowen.theme': 'dawn',
      'parlowen.locale': 'ja',
    });
    expect(applied).toEqual(['dawn']);
  });

  it('shows a toast for its duration, keeps a 0 ms one, and lets a new toast cancel the old timer', () => {
    const { s } = setup();
    s().showToast('first');
    vi.advanceTimersByTime(3000);
    s().showToast('second', 0, 'warn');
    vi.advanceTimersByTime(10_000);
    expect([s().toastMsg, s().toastVariant]).toEqual(['second', 'warn']);
    s().showToast('third', 6000, 'success');
    vi.advanceTimersByTime(5999);
    expect(s().toastMsg).toBe('third');
    vi.advanceTimersByTime(1);
    expect(s().toastMsg).toBeNull();
  });

  it('shows a failed SFTP window opening as a warning toast', async () => {
    const { s } = setup({ handlers: { open_sftp_window: () => Promise.reject('no such server') } });
    await s().openSftp(web);
    expect([s().toastMsg, s().toastVariant]).toEqual(['no such server', 'warn']);
    vi.advanceTimersByTime(6000);
    expect(s().toastMsg).toBeNull();
  });
});

describe('settings', () => {
  it('never saves before a configuration is loaded, then applies those changes over the loaded settings', async () => {
    const { s, of, applied } = setup();
    s().updateSettings({ cursorBlink: false });
    s().updateSettings({ theme: 'dawn' });
    expect(s().settings).toMatchObject({ cursorBlink: false, theme: 'dawn', fontSize: 14 });
    expect(applied).toEqual(['dawn']);
    await vi.advanceTimersByTimeAsync(1000);
    expect(of('save_settings')).toEqual([]);

    await s().loadConfig();
    const merged = { ...fixture().settings, cursorBlink: false, theme: 'dawn' };
    expect(s().settings).toEqual(merged);
    await vi.advanceTimersByTimeAsync(400);
    // fontSize 18 and the rest survive; only the two changes differ from the file's settings
    expect(of('save_settings')).toEqual([{ settings: merged, base: fixture().settings }]);
  });

  it('saves once, 400 ms after the last of five quick changes, with all of them', async () => {
    const { s, of } = setup();
    await s().loadConfig();
    for (const fontSize of [10, 11, 12, 13]) {
      s().updateSettings({ fontSize });
      await vi.advanceTimersByTimeAsync(399);
    }
    s().updateSettings({ visualBell: true });
    await vi.advanceTimersByTimeAsync(399);
    expect(of('save_settings')).toEqual([]);
    await vi.advanceTimersByTimeAsync(1);
    expect(of('save_settings')).toEqual([{ settings: { ...fixture().settings, fontSize: 13, visualBell: true }, base: fixture().settings }]);
  });

  // servers.toml's settings may be edited by hand while the page is open: each save goes with
  // what the page last read or saved, so that the back end applies only the user's changes.
  it('sends what it last read or saved as the base of each settings save', async () => {
    let onDisk = fixture();
    const { s, of } = setup({ handlers: { load_config: () => structuredClone(onDisk) } });
    await s().loadConfig();
    s().updateSettings({ fontSize: 12 });
    await vi.advanceTimersByTimeAsync(400);
    s().updateSettings({ theme: 'dawn' });
    await vi.advanceTimersByTimeAsync(400);
    const first = { ...fixture().settings, fontSize: 12 };
    expect(of('save_settings')).toEqual([
      { settings: first, base: fixture().settings },
      { settings: { ...first, theme: 'dawn' }, base: first },
    ]);

    // Read again (the scrollback was edited by hand): the next save goes against the file's.
    onDisk = { ...fixture(), settings: { ...fixture().settings, fontSize: 12, theme: 'dawn', scrollback: 9000 } };
    await s().loadConfig();
    expect(s().settings?.scrollback).toBe(9000);
    s().updateSettings({ visualBell: true });
    await vi.advanceTimersByTimeAsync(400);
    expect(of('save_settings')[2]).toEqual({ settings: { ...onDisk.settings, visualBell: true }, base: onDisk.settings });

    // A failed save keeps its base, so the next one carries its change too.
    const failing = setup({ handlers: { save_settings: () => Promise.reject('write: disk full') } });
    await failing.s().loadConfig();
    failing.s().updateSettings({ fontSize: 11 });
    await vi.advanceTimersByTimeAsync(400);
    failing.s().updateSettings({ fontSize: 10 });
    await vi.advanceTimersByTimeAsync(400);
    expect(failing.of('save_settings').map((a) => a.base)).toEqual([fixture().settings, fixture().settings]);
  });

  it('keeps unsaved changes when the configuration is reloaded before they are written', async () => {
    const { s, of } = setup();
    await s().loadConfig();
    s().updateSettings({ fontSize: 20 });
    await s().saveSnippets([{ id: '', name: 'n', body: 'b', sendEnter: false }]); // reloads the configuration
    expect(s().settings?.fontSize).toBe(20);
    await vi.advanceTimersByTimeAsync(400);
    expect((of('save_settings')[0].settings as { fontSize: number }).fontSize).toBe(20);
  });

  it('pins and unpins through the settings', async () => {
    const { s } = setup();
    await s().loadConfig();
    s().togglePin('web');
    s().togglePin('db');
    expect(s().settings?.pinnedServers).toEqual(['local', 'gone', 'web']);
  });
});

describe('configuration actions', () => {
  it('loads servers, group names and snippets', async () => {
    const { s } = setup();
    await s().loadConfig();
    expect([s().servers.map((e) => e.id), s().folders, s().snippets]).toEqual([['web', 'db', 'proj'], ['Prod', 'Dev'], []]);
  });

  it('stores a given secret, or copies the source secret to a new entry, then reloads', async () => {
    const { s, of } = setup();
    s().openEditor(undefined, { copySecretFrom: 'web' });
    expect(s().editing).toMatchObject({ id: '', kind: 'ssh', port: 22 });
    await s().upsertServer({ ...web, id: '', name: 'web copy' });
    expect(of('copy_secret')).toEqual([{ fromId: 'web', toId: 'new-id' }]);
    await s().upsertServer(web, 'pw');
    expect(of('set_secret')).toEqual([{ serverId: 'web', secret: 'pw' }]);
    expect(of('load_config')).toHaveLength(2);
  });

  it('rejects with the saved record when the secret cannot be stored, and shows the saved entry', async () => {
    const { s, of } = setup({ handlers: { set_secret: () => Promise.reject('keyring: locked') } });
    const failure = await s()
      .upsertServer({ ...web, id: '' }, 'pw')
      .catch((e: unknown) => e);
    expect(failure).toBeInstanceOf(SecretNotStored);
    expect((failure as SecretNotStored).message).toBe('keyring: locked');
    expect((failure as SecretNotStored).saved.id).toBe('new-id');
    expect(of('load_config')).toHaveLength(1);
  });

  it.each([
    ['save_folders', (s: AppState) => s.createFolder('Ops')],
    ['save_folders', (s: AppState) => s.persistFolderOrder()],
    ['save_server_order', (s: AppState) => s.persistServerOrder()],
    ['delete_server', (s: AppState) => s.removeServer('web').catch(() => {})],
  ])('a refused %s is shown for 6 s and the list is read again from the file', async (cmd, act) => {
    const { s, of } = setup({ handlers: { [cmd]: () => Promise.reject(`${cmd}: disk full`) } });
    await s().loadConfig();
    s().moveServer('proj', 'web', false);
    await act(s());
    await vi.runAllTimersAsync().catch(() => {});
    expect(of('load_config')).toHaveLength(2);
    expect(s().servers.map((e) => e.id)).toEqual(['web', 'db', 'proj']);
    expect(s().folders).toEqual(['Prod', 'Dev']);
  });

  // servers.toml was edited by hand while the page held the list: the back end refuses the
  // page's copy of an entry (or group) the file no longer holds as shown, and the page says so
  // and reads the file.
  it.each([
    ['the editor saves', (s: AppState) => s.upsertServer({ ...web, name: 'web 2' }, 'pw', web)],
    ['a row is deleted', (s: AppState) => s.removeServer('web')],
    ['an entry moves to a group', (s: AppState) => s.assignFolder('web', 'Dev')],
    ['a group is renamed', (s: AppState) => s.renameFolder('Prod', 'Live')],
    ['a group is deleted', (s: AppState) => s.deleteFolder('Prod')],
  ])('when %s an entry changed on disk, the list is read again and the user told', async (what, act) => {
    const changed = () => Promise.reject('CONFIG_CHANGED:web: no server in /x/servers.toml has this id');
    const { s, of } = setup({ handlers: { save_server: changed, delete_server: changed, save_folders: changed } });
    await s().loadConfig();
    s().setLocale('en');
    const failure = await Promise.resolve(act(s())).catch((e: unknown) => e);
    await vi.advanceTimersByTimeAsync(0);
    expect([s().toastMsg, s().toastVariant]).toEqual([
      'servers.toml was changed outside Parlowen. The list now shows the file as it is.',
      'warn',
    ]);
    expect(of('load_config')).toHaveLength(2);
    expect(of('set_secret')).toEqual([]);
    // The editor learns that the file changed, and keeps its draft (ServerEditor).
    if (what === 'the editor saves') expect(failure).toBeInstanceOf(ListChangedOnDisk);
    // The list shows the file again: no group was renamed or emptied in the page.
    expect(s().folders).toEqual(['Prod', 'Dev']);
    expect(s().servers.map((e) => e.folder ?? null)).toEqual(['Prod', 'Prod', null]);
  });

  // Every write of an entry goes with the copy the page showed, so that the back end can tell
  // whether the file still holds it so.
  it('sends the shown entry with a move and an edit, and none for a new entry', async () => {
    const { s, of } = setup({ handlers: { save_server: (a) => a.server } });
    await s().loadConfig();
    s().assignFolder('web', 'Dev');
    await s().upsertServer({ ...db, user: 'v' }, '', db);
    await s().upsertServer({ ...db, id: '' }, '', db);
    expect(of('save_server')).toEqual([
      { server: { ...web, folder: 'Dev' }, base: web },
      { server: { ...db, user: 'v' }, base: db },
      { server: { ...db, id: '' } },
    ]);
  });

  it('shows a refused list save as a warning toast', async () => {
    const { s } = setup({ handlers: { save_server_order: () => Promise.reject('write servers.toml: read-only') } });
    await s().loadConfig();
    s().persistServerOrder();
    await vi.advanceTimersByTimeAsync(0);
    expect([s().toastMsg, s().toastVariant]).toEqual(['write servers.toml: read-only', 'warn']);
    await vi.advanceTimersByTimeAsync(6000);
    expect(s().toastMsg).toBeNull();
  });

  // One write for the list and every entry of the group, with the entries as shown: a group is
  // never split between the old and the new name.
  it.each([
    ['renameFolder', (s: AppState) => s.renameFolder('Prod', 'Live'), { folders: ['Live', 'Dev'], group: { name: 'Prod', newName: 'Live', members: [web, db] }, base: ['Prod', 'Dev'] }],
    ['deleteFolder', (s: AppState) => s.deleteFolder('Prod'), { folders: ['Dev'], group: { name: 'Prod', newName: null, members: [web, db] }, base: ['Prod', 'Dev'] }],
  ])('%s writes the group and its entries in one save_folders', async (_name, act, sent) => {
    const { s, calls, of } = setup();
    await s().loadConfig();
    await act(s());
    expect(calls.map(([c]) => c).filter((c) => c === 'save_server' || c === 'save_folders')).toEqual(['save_folders']);
    expect(of('save_folders')).toEqual([sent]);
  });

  it('sends the group list it read as the base of a reorder, and the file\'s list after a refusal', async () => {
    let refuse = true;
    const { s, of } = setup({
      handlers: { save_folders: () => (refuse ? Promise.reject('CONFIG_CHANGED:folders: the groups in /x/servers.toml were changed') : null) },
    });
    await s().loadConfig();
    s().setLocale('en');
    s().moveFolder('Dev', 'Prod', false);
    s().persistFolderOrder();
    await vi.advanceTimersByTimeAsync(0);
    expect(of('save_folders')).toEqual([{ folders: ['Dev', 'Prod'], base: ['Prod', 'Dev'] }]);
    expect(s().toastMsg).toBe('servers.toml was changed outside Parlowen. The list now shows the file as it is.');
    expect(s().folders).toEqual(['Prod', 'Dev']);
    refuse = false;
    s().createFolder('Ops');
    await vi.advanceTimersByTimeAsync(0);
    expect(of('save_folders')[1]).toEqual({ folders: ['Prod', 'Dev', 'Ops'], base: ['Prod', 'Dev'] });
  });

  it('sends the snippets it read with a snippet save; a list changed on disk is shown and the save refused', async () => {
    const onDisk = { ...fixture(), snippets: [{ id: 's1', name: 'up', body: 'uptime', sendEnter: true }] };
    let refuse = false;
    const { s, of } = setup({
      handlers: {
        load_config: () => structuredClone(onDisk),
        save_snippets: () => (refuse ? Promise.reject('CONFIG_CHANGED:snippets: the snippets in /x/servers.toml were changed') : null),
      },
    });
    await s().loadConfig();
    s().setLocale('en');
    const added = { id: '', name: 'ls', body: 'ls', sendEnter: false };
    await s().saveSnippets([...onDisk.snippets, added]);
    expect(of('save_snippets')).toEqual([{ snippets: [...onDisk.snippets, added], base: onDisk.snippets }]);

    refuse = true;
    const failure = await s().saveSnippets([added]).catch((e: unknown) => e);
    expect(failure).toBeInstanceOf(ListChangedOnDisk);
    expect(s().toastMsg).toBe('servers.toml was changed outside Parlowen. The list now shows the file as it is.');
    expect(s().snippets).toEqual(onDisk.snippets);
  });

  it('renames a group everywhere, but not to a blank-padded copy of itself or an existing group', async () => {
    const { s, of, data } = setup({ stored: { 'parlowen.collapsedFolders': '["Dev","Prod"]' } });
    await s().loadConfig();
    await s().renameFolder('Prod', ' Prod ');
    await s().renameFolder('Prod', 'Dev');
    expect(of('save_folders')).toEqual([]);

    await s().renameFolder('Prod', '  Live ');
    expect(s().folders).toEqual(['Live', 'Dev']);
    expect(data.get('parlowen.collapsedFolders')).toBe('["Dev","Live"]');
    expect(of('save_folders')).toEqual([{ folders: ['Live', 'Dev'], group: { name: 'Prod', newName: 'Live', members: [web, db] }, base: ['Prod', 'Dev'] }]);
    expect(s().servers.map((e) => e.folder ?? null)).toEqual(['Live', 'Live', null]);
    expect(of('save_server')).toEqual([]);
  });

  it('gives a refused rename its collapsed mark back', async () => {
    const refused = () => Promise.reject('CONFIG_CHANGED:Prod: the servers of this group changed');
    const { s, data } = setup({ stored: { 'parlowen.collapsedFolders': '["Prod"]' }, handlers: { save_folders: refused } });
    await s().loadConfig();
    await s().renameFolder('Prod', 'Live');
    expect(data.get('parlowen.collapsedFolders')).toBe('["Prod"]');
    expect(s().folders).toEqual(['Prod', 'Dev']);
  });

  it('deletes a group and moves its entries to no group; creating trims and refuses repeats', async () => {
    const { s, of } = setup();
    await s().loadConfig();
    await s().deleteFolder('Prod');
    s().createFolder('  Dev ');
    s().createFolder(' Ops ');
    expect(s().folders).toEqual(['Dev', 'Ops']);
    expect(s().servers.map((e) => e.folder ?? null)).toEqual([null, null, null]);
    // Each list goes against the one before it: the back end writes them in the order sent.
    expect(of('save_folders')).toEqual([
      { folders: ['Dev'], group: { name: 'Prod', newName: null, members: [web, db] }, base: ['Prod', 'Dev'] },
      { folders: ['Dev', 'Ops'], base: ['Dev'] },
    ]);
    expect(of('save_server')).toHaveLength(0);
  });

  it.each([
    ['local entry', proj, undefined, 'local tab'],
    ['password entry without a stored secret', web, () => false, 'prompt'],
    ['password entry whose lookup fails', web, () => Promise.reject('keyring: no service'), 'ssh tab'],
    ['key entry', db, undefined, 'ssh tab'],
    ['quick connection, even with a secret under its id', newAdhocEntry({ user: 'u', host: 'h', port: 22 }), () => true, 'prompt'],
  ])('connects a %s with a %s', async (_name, entry, hasSecret, expected) => {
    const { s, of } = setup({ handlers: hasSecret ? { has_secret: hasSecret } : {} });
    await s().loadConfig();
    await s().connectEntry(entry);
    if (entry.id.startsWith('adhoc-')) expect(of('has_secret')).toEqual([]);
    const pane = s().tabs[0] && allPanes(s().tabs[0].layout)[0];
    const got = s().passwordPrompt ? 'prompt' : pane?.kind === 'local' ? 'local tab' : pane ? 'ssh tab' : 'nothing';
    expect(got).toBe(expected);
    if (expected === 'local tab') {
      expect(pane).toMatchObject({ title: 'proj', launchCwd: '/home/u/proj/', launchStartup: 'make', serverId: 'proj' });
    }
  });
});

describe('tabs and panes', () => {
  it('numbers the first tab, pane and split of a page from 1', async () => {
    vi.resetModules();
    const fresh = await import('./createAppStore');
    const store = fresh.createAppStore({
      backend: createBackend(async () => null),
      storage: () => ({ getItem: () => null, setItem: () => {} }),
      theme: { load: () => 'midnight', save: () => {}, apply: () => {} },
      locale: { load: () => 'ko', save: () => {} },
    });
    store.getState().openLocalTab();
    store.getState().splitActive('row');
    const tab = store.getState().tabs[0];
    expect(tab).toMatchObject({ id: 'tab-1', activePaneId: 'pane-2' });
    expect(tab.layout).toMatchObject({ type: 'split', id: 'split-1', dir: 'row', ratio: 0.5 });
    expect(paneIds(tab)).toEqual(['pane-1', 'pane-2']);
  });

  it('titles repeated tabs of one entry with a middle dot and keeps an unsaved entry on the pane', async () => {
    const { s } = setup();
    await s().loadConfig();
    [1, 2, 3].forEach(() => s().openSshTab(web));
    const adhoc: Server = { id: 'adhoc-1-h', kind: 'ssh', name: 'u@h', host: 'h' };
    s().openSshTab(adhoc, 'secret');
    expect(titles(s().tabs)).toEqual(['web', 'web ·2', 'web ·3', 'u@h']);
    expect(allPanes(s().tabs[1].layout)[0].title).toBe('web ·2');
    expect(allPanes(s().tabs[0].layout)[0].adhoc).toBeUndefined();
    expect(allPanes(s().tabs[3].layout)[0]).toMatchObject({ adhoc, password: 'secret' });
    expect(s().activeTabId).toBe(s().tabs[3].id);
  });

  it('splits the active pane with its connection but not its start-up command', async () => {
    const { s } = setup();
    const id = s().openLocalTab('T', { cwd: '/a', startup: 'make', serverId: 'proj' });
    const first = s().tabs[0].activePaneId;
    s().setPane(id, first, { cwd: '/b' });
    s().splitActive('col');
    const [a, b] = allPanes(s().tabs[0].layout);
    expect(a.id).toBe(first);
    expect(b).toMatchObject({ kind: 'local', title: 'T', serverId: 'proj', launchCwd: '/b', status: 'connecting' });
    expect(b.launchStartup).toBeUndefined();
    expect(s().tabs[0].activePaneId).toBe(b.id);
    expect((s().tabs[0].layout as { dir: string }).dir).toBe('col');
  });

  it('closes panes and tabs: first remaining pane, last remaining tab, sessions disconnected', () => {
    const { s, of } = setup();
    const t1 = s().openLocalTab('one');
    const t2 = s().openLocalTab('two');
    s().splitActive('row');
    const [p1, p2] = paneIds(s().tabs[1]);
    s().setPane(t2, p1, { sessionId: 'sess-1' });
    s().setPane(t2, p2, { sessionId: 'sess-2' });
    s().openLocalTab('three');
    s().setActivePane(t2, p2);

    s().closeActivePane();
    expect(paneIds(s().tabs[1])).toEqual([p1]);
    s().setActivePane(t2, p1);
    s().closePane(t2, p1); // the tab's last pane takes the tab with it
    expect(titles(s().tabs)).toEqual(['one', 'three']);
    expect(s().activeTabId).toBe(s().tabs[1].id); // the last tab, not a neighbour
    expect(of('ssh_disconnect')).toEqual([{ sessionId: 'sess-2' }, { sessionId: 'sess-1' }]);

    s().setActive(t1);
    s().closeTab(t1);
    expect(s().activeTabId).toBe(s().tabs[0].id);
    s().closeAllTabs();
    expect([s().tabs, s().activeTabId]).toEqual([[], null]);
  });

  it('closes the others or those to the right, keeping a surviving active tab', () => {
    const { s } = setup();
    const [a, b, c] = ['a', 'b', 'c', 'd'].map((t) => s().openLocalTab(t));
    s().setActive(a);
    s().closeTabsToRight(c);
    expect([titles(s().tabs), s().activeTabId]).toEqual([['a', 'b', 'c'], a]);
    s().setActive(c);
    s().closeTabsToRight(b);
    expect([titles(s().tabs), s().activeTabId]).toEqual([['a', 'b'], b]);
    s().closeOthers(a);
    expect([titles(s().tabs), s().activeTabId]).toEqual([['a'], a]);
  });

  it('moves between tabs cyclically and by number', () => {
    const { s } = setup();
    const one = s().openLocalTab('one');
    s().nextTab();
    expect(s().activeTabId).toBe(one);
    const [, three] = [s().openLocalTab('two'), s().openLocalTab('three')];
    s().nextTab();
    expect(s().activeTabId).toBe(one);
    s().prevTab();
    expect(s().activeTabId).toBe(three);
    s().gotoTab(2);
    expect(s().activeTabId).toBe(s().tabs[1].id);
    s().gotoTab(5);
    expect(s().activeTabId).toBe(s().tabs[1].id);
  });

  it('duplicates a local tab without its entry, and a quick-connect tab with its password', async () => {
    const { s } = setup();
    await s().loadConfig();
    const local = s().openLocalTab('T', { cwd: '/a', startup: 'make', serverId: 'proj' });
    s().setPane(local, s().tabs[0].activePaneId, { cwd: '/b' });
    await s().duplicateTab(local);
    expect(allPanes(s().tabs[1].layout)[0]).toMatchObject({ title: 'T', launchCwd: '/b', launchStartup: 'make' });
    expect(allPanes(s().tabs[1].layout)[0].serverId).toBeUndefined();

    const adhoc: Server = { id: 'adhoc-1-h', kind: 'ssh', name: 'u@h', host: 'h' };
    await s().duplicateTab(s().openSshTab(adhoc, 'pw'));
    expect(allPanes(s().tabs[3].layout)[0]).toMatchObject({ title: 'u@h ·2', adhoc, password: 'pw' });
  });

  it('goes to the next waiting pane across tabs, else to a stalled one', () => {
    const { s } = setup();
    const t1 = s().openLocalTab('one');
    s().splitActive('row');
    const t2 = s().openLocalTab('two');
    const [a, b] = paneIds(s().tabs[0]);
    const [c] = paneIds(s().tabs[1]);
    const set = (...changes: ReturnType<typeof connected>[]) =>
      changes.forEach(({ tab, paneId, patch }) => s().setPane(tab.id, paneId, patch));
    const [tab1, tab2] = s().tabs;
    set(
      connected(tab1, a, { status: 'connected', agentState: 'waiting', sessionId: 'sa' }),
      connected(tab1, b, { status: 'connected', agentState: 'stalled', sessionId: 'sb' }),
      connected(tab2, c, { status: 'connected', agentState: 'waiting', sessionId: 'sc' }),
    );
    expect(s().activeTabId).toBe(t2);
    s().gotoWaitingPane(); // current pane c is a candidate: the next one wraps to a
    expect([s().activeTabId, s().tabs[0].activePaneId]).toEqual([t1, a]);
    s().gotoWaitingPane();
    expect(s().activeTabId).toBe(t2);

    set(connected(tab1, a, { agentState: 'working' }), connected(s().tabs[1], c, { status: 'closed' }));
    s().gotoWaitingPane();
    expect([s().activeTabId, s().tabs[0].activePaneId]).toEqual([t1, b]);
    expect(s().connectedSessionIds()).toEqual(['sa', 'sb']);
  });
});

describe('tab persistence', () => {
  it('saves on every change of the tabs\u2019 shape, but not for a change of status, size or attention', () => {
    const { s, data } = setup();
    const writes: string[] = [];
    const setItem = data.set.bind(data);
    data.set = (k: string, v: string) => (k === TABS_KEY && writes.push(v), setItem(k, v));
    const id = s().openLocalTab('T');
    const pane = s().tabs[0].activePaneId;
    s().setPane(id, pane, { status: 'connected', cols: 80, rows: 24, agentState: 'waiting', sessionId: 's' });
    expect(writes).toHaveLength(1);
    s().splitActive('row');
    s().renameTab(id, 'renamed');
    s().setSplitRatio(id, (s().tabs[0].layout as { id: string }).id, 0.95);
    expect(writes).toHaveLength(4);
    expect(JSON.parse(writes[3])[0]).toMatchObject({ title: 'renamed', layout: { ratio: 0.9 } });
  });
});

describe('restoreTabs', () => {
  const saved = (tabs: unknown[]) => ({ [TABS_KEY]: JSON.stringify(tabs) });
  const withSettings = (patch: Partial<Config['settings']>): Config => {
    const c = fixture();
    c.settings = { ...c.settings, ...patch };
    return c;
  };
  const leafOf = (kind: string, serverId?: string, cwd?: string) => ({ type: 'pane', kind, serverId, cwd });
  const twoTabs = [
    { title: 'kept', layout: leafOf('local', undefined, '/x') },
    { title: 'other', layout: leafOf('ssh', 'db') },
  ];

  it('saves tabs only once the ids of the entries they name are written, asking once per entry', async () => {
    let writeIds!: () => void;
    const { s, of, data } = setup({
      handlers: { save_server_ids: () => new Promise<null>((done) => (writeIds = () => done(null))) },
    });
    await s().loadConfig();
    s().openSshTab(web);
    s().openLocalServerTab(proj);
    s().openSshTab(newAdhocEntry({ user: 'u', host: 'h', port: 22 }));
    expect(of('save_server_ids')).toEqual([{ ids: ['web'] }]);
    await vi.advanceTimersByTimeAsync(0);
    expect(data.has(TABS_KEY)).toBe(false); // nothing names "web" before its id is in the file
    writeIds();
    await vi.advanceTimersByTimeAsync(0);
    // The tabs opened meanwhile are saved after the next write, for the entries they added.
    expect(of('save_server_ids')).toEqual([{ ids: ['web'] }, { ids: ['proj'] }]);
    writeIds();
    await vi.advanceTimersByTimeAsync(0);
    expect(savedTitles(data)).toEqual(['web', 'proj', 'u@h']);
    s().openSshTab(web);
    expect(savedTitles(data)).toEqual(['web', 'proj', 'u@h', 'web ·2']);
    expect(of('save_server_ids')).toHaveLength(2);
  });

  it('opens nothing and keeps the saved tabs when sessions are not restored', async () => {
    const { s, data } = setup({ stored: saved(twoTabs), config: withSettings({ restoreSessions: false }) });
    await s().loadConfig();
    await s().restoreTabs();
    expect(s().tabs).toEqual([]);
    expect(savedTitles(data)).toEqual(['kept', 'other']);
  });

  it('opens nothing and overwrites nothing before a configuration was loaded', async () => {
    const { s, data } = setup({ stored: saved(twoTabs) });
    s().updateSettings({ fontSize: 15 }); // settings exist, but they are not the loaded ones
    await s().restoreTabs();
    expect(s().tabs).toEqual([]);
    expect(savedTitles(data)).toEqual(['kept', 'other']);
  });

  it('opens the pinned entries by default and saves them in place of the saved tabs', async () => {
    const { s, data } = setup({ stored: saved(twoTabs) });
    await s().loadConfig();
    await s().restoreTabs();
    expect(titles(s().tabs)).toEqual(['db', 'Local']); // "gone" names no entry
    expect(s().activeTabId).toBe(s().tabs[1].id);
    await idsWritten();
    expect(savedTitles(data)).toEqual(['db', 'Local']);
  });

  it('rebuilds saved layouts, dropping what names no saved entry, and the older one-pane form', async () => {
    const tabs = [
      {
        title: 'split',
        layout: { type: 'split', dir: 'col', ratio: 0.97, a: leafOf('ssh', 'deleted'), b: leafOf('ssh', 'web') },
      },
      {
        title: 'both',
        layout: { type: 'split', dir: 'row', ratio: 0.3, a: leafOf('local', 'proj'), b: leafOf('local', undefined, '/tmp') },
      },
      { title: 'quick', layout: leafOf('ssh', 'adhoc-1-h') },
      { title: 'old ssh', kind: 'ssh', serverId: 'db' },
      { title: 'old local', kind: 'local', cwd: '/srv' },
      { title: 'damaged', layout: { type: 'split', dir: 'diagonal', ratio: 0.5 } },
    ];
    const { s, data } = setup({ stored: saved(tabs), config: withSettings({ startupMode: 'restore' }) });
    await s().loadConfig();
    await s().restoreTabs();
    expect(titles(s().tabs)).toEqual(['split', 'both', 'old ssh', 'old local']);
    const [split, both, oldSsh, oldLocal] = s().tabs;
    expect(allPanes(split.layout).map((p) => [p.kind, p.serverId])).toEqual([['ssh', 'web']]);
    expect(both.layout).toMatchObject({ type: 'split', dir: 'row', ratio: 0.3 });
    expect(allPanes(both.layout)).toMatchObject([
      { title: 'Local', serverId: 'proj', launchCwd: '/home/u/proj/' },
      { title: 'Local', launchCwd: '/tmp' },
    ]);
    expect(allPanes(both.layout)[0].launchStartup).toBeUndefined(); // restored shells run no start-up command
    expect(both.activePaneId).toBe(allPanes(both.layout)[0].id);
    expect(allPanes(oldSsh.layout)[0]).toMatchObject({ kind: 'ssh', serverId: 'db', title: 'db' });
    expect(allPanes(oldLocal.layout)[0]).toMatchObject({ title: 'old local', launchCwd: '/srv' });
    expect(s().activeTabId).toBe(oldLocal.id);
    await idsWritten();
    expect(savedTitles(data)).toEqual(['split', 'both', 'old ssh', 'old local']);
  });

  it('leaves the saved tabs as they were and opens nothing when restoring fails part-way', async () => {
    const config = withSettings({ startupMode: 'restore' });
    const broken = { ...db };
    Object.defineProperty(broken, 'kind', {
      get() {
        throw new Error('broken record');
      },
    });
    config.servers = [web, broken];
    const stored = saved([{ title: 'first', layout: leafOf('ssh', 'web') }, { title: 'second', layout: leafOf('ssh', 'db') }]);
    const { s, data, logged } = setup({ stored, handlers: { load_config: () => config } });
    await s().loadConfig();
    await s().restoreTabs();
    expect(s().tabs).toEqual([]);
    expect(data.get(TABS_KEY)).toBe(stored[TABS_KEY]);
    expect(logged).toEqual(['restoreTabs']);
  });
});
