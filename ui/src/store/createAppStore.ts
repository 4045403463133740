// The page's one store of shared state: the loaded configuration, the open tabs with their
// split layouts, and the window's presentation state. Actions replace changed fields with new
// values and never edit a record in place, so subscribers see every change as a new value.
// Its services (commands, storage, theme and language) come in from outside, which keeps the
// store testable without a host.
import { createStore, type StoreApi } from 'zustand/vanilla';
import type { Backend } from '../bridge/backend';
import type { Locale } from '../i18n/locale';
import { newServerEntry } from '../serverEntries';
import {
  allPanes,
  clamp,
  findPane,
  firstPane,
  leaf,
  newLocalPane,
  newPaneId,
  newSplitId,
  newSshPane,
  newTabId,
  patchPane,
  removePane,
  splitPane,
  withClampedRatio,
  type LayoutNode,
  type LocalPaneOptions,
  type Pane,
  type SplitDir,
  type Tab,
} from '../layout/tree';
import type { Config, Server, Settings, Snippet } from '../model/records';
import { reorder } from './reorder';
import { createTabPersistence, folderLabel, loadSavedTabs, type SavedLayoutNode, type SavedTab } from './savedTabs';
import { readStored, writeStored, type StorageFn } from '../lib/storage';
import { defaultSettings } from './settings';
import { errorText } from '../lib/errorText';

export type SidebarMode = 'full' | 'rail';
export type ToastVariant = 'plain' | 'success' | 'info' | 'warn';

export const SIDEBAR_MODE_KEY = 'parlowen.sidebarMode';
export const SIDEBAR_WIDTH_KEY = 'parlowen.sidebarWidth';
export const AUTO_HIDE_KEY = 'parlowen.autoHide';
export const COLLAPSED_FOLDERS_KEY = 'parlowen.collapsedFolders';

export const TIMING = {
  settingsSaveMs: 400,
  sidebarWidthSaveMs: 300,
  toastMs: 4000,
  commandErrorToastMs: 6000,
} as const;

const SIDEBAR_WIDTH = { min: 180, max: 460, initial: 252 } as const;

export interface AppStoreDeps {
  backend: Backend;
  storage: StorageFn;
  theme: { load(): string; save(id: string): void; apply(id: string): void };
  // `apply` declares the language on the page (its language tag and font stacks).
  locale: { load(): Locale; save(locale: Locale): void; apply?(locale: Locale): void };
  // Where failures that an action only reports go (the page's console by default).
  log?: (action: string, error: unknown) => void;
}

export interface AppState {
  config: Config | null;
  settings: Settings | null;
  servers: Server[];
  folders: string[];
  snippets: Snippet[];
  tabs: Tab[];
  activeTabId: string | null;
  editing: Server | null;
  secretCopySrc: string | null;
  passwordPrompt: Server | null;
  themeId: string;
  locale: Locale;
  sidebarMode: SidebarMode;
  sidebarWidth: number;
  autoHide: boolean;
  paletteOpen: boolean;
  settingsOpen: boolean;
  broadcast: boolean;
  toastMsg: string | null;
  toastVariant: ToastVariant;

  setTheme(id: string): void;
  setLocale(locale: Locale): void;
  toggleSidebar(): void;
  setSidebarMode(mode: SidebarMode): void;
  setSidebarWidth(px: number): void;
  toggleAutoHide(value?: boolean): void;
  togglePalette(value?: boolean): void;
  toggleSettings(value?: boolean): void;
  toggleBroadcast(value?: boolean): void;
  updateSettings(patch: Partial<Settings>): void;
  loadConfig(): Promise<void>;
  saveSnippets(list: Snippet[]): Promise<void>;
  upsertServer(entry: Server, secret?: string): Promise<Server>;
  removeServer(id: string): Promise<void>;
  assignFolder(entryId: string, folder: string | null): void;
  createFolder(name: string): void;
  renameFolder(oldName: string, newName: string): Promise<void>;
  deleteFolder(name: string): Promise<void>;
  moveFolder(name: string, target: string, after: boolean): void;
  persistFolderOrder(): void;
  openEditor(entry?: Server | null, opts?: { copySecretFrom?: string }): void;
  closeEditor(): void;
  openSftp(entry: Server): Promise<void>;
  openPasswordPrompt(entry: Server): void;
  closePasswordPrompt(): void;
  openSshTab(entry: Server, password?: string): string;
  openLocalTab(title?: string, opts?: LocalPaneOptions): string;
  openLocalTabInFolder(path: string): string;
  openLocalServerTab(entry: Server): string;
  connectEntry(entry: Server): Promise<void>;
  showToast(text: string, durationMs?: number, variant?: ToastVariant): void;
  setPane(tabId: string, paneId: string, patch: Partial<Pane>): void;
  setActivePane(tabId: string, paneId: string): void;
  splitActive(dir: SplitDir): void;
  closePane(tabId: string, paneId: string): void;
  closeActivePane(): void;
  setSplitRatio(tabId: string, splitId: string, ratio: number): void;
  moveTab(tabId: string, targetId: string, after: boolean): void;
  moveServer(entryId: string, targetId: string, after: boolean): void;
  persistServerOrder(): void;
  renameTab(tabId: string, title: string): void;
  duplicateTab(tabId: string): Promise<void>;
  closeTab(tabId: string): void;
  closeOthers(tabId: string): void;
  closeTabsToRight(tabId: string): void;
  closeAllTabs(): void;
  togglePin(key: string): void;
  setActive(tabId: string): void;
  nextTab(): void;
  prevTab(): void;
  gotoTab(n: number): void;
  restoreTabs(): Promise<void>;
  gotoWaitingPane(): void;
  connectedSessionIds(): string[];
}

export type AppStore = StoreApi<AppState>;

// The group an entry is in; an absent or empty `folder` is no group, everywhere.
export const folderOf = (entry: Pick<Server, 'folder'>): string | null => entry.folder || null;

// Ends the sessions of every pane of a tree; a session that is already gone is no failure.
export function disconnectLayout(backend: Backend, tree: LayoutNode): void {
  for (const pane of allPanes(tree)) {
    if (pane.sessionId) backend.sshDisconnect(pane.sessionId).catch(() => {});
  }
}

const flip = (current: boolean, value?: boolean): boolean => (value === undefined ? !current : value);

// `upsertServer` saved the entry but could not store its secret. The editor keeps the saved id,
// so that saving again updates that entry instead of creating a second one.
export class SecretNotStored extends Error {
  constructor(
    readonly saved: Server,
    readonly reason: unknown,
  ) {
    super(errorText(reason));
  }
}

export function createAppStore(deps: AppStoreDeps): AppStore {
  const { backend, storage } = deps;
  const log = deps.log ?? ((action: string, e: unknown) => console.error(`${action}:`, e));

  const read = (key: string): string | null => readStored(key, storage);
  // Not remembered when refused; the in-memory state stands.
  const write = (key: string, value: string): void => void writeStored(key, value, storage);

  const persistTabs = createTabPersistence(storage);
  // While tabs are being restored the saved ones must not be replaced by a partial list.
  let restoringTabs = false;

  let settingsTimer: ReturnType<typeof setTimeout> | undefined;
  let settingsSavesInFlight = 0;
  // Changes made before any configuration was loaded: saving then would overwrite every
  // stored setting with defaults, so they wait and go on top of the loaded settings.
  let preloadPatch: Partial<Settings> = {};
  let widthTimer: ReturnType<typeof setTimeout> | undefined;
  let toastTimer: ReturnType<typeof setTimeout> | undefined;

  const storedWidth = Number(read(SIDEBAR_WIDTH_KEY) ?? '');
  const storedMode = read(SIDEBAR_MODE_KEY);

  const store = createStore<AppState>()((set, get) => {
    const setTabs = (tabs: Tab[], extra: Partial<AppState> = {}): void => set({ tabs, ...extra });
    const editTab = (tabId: string, edit: (tab: Tab) => Tab): void => {
      const { tabs } = get();
      const i = tabs.findIndex((t) => t.id === tabId);
      if (i < 0) return;
      const next = edit(tabs[i]);
      if (next !== tabs[i]) setTabs(tabs.map((t, j) => (j === i ? next : t)));
    };
    const appendTab = (tab: Tab): string => {
      setTabs([...get().tabs, tab], { activeTabId: tab.id });
      return tab.id;
    };
    const tabOf = (title: string, layout: LayoutNode): Tab => ({
      id: newTabId(),
      title,
      layout,
      activePaneId: firstPane(layout).id,
    });
    const entryById = (id: string | undefined): Server | undefined =>
      id === undefined ? undefined : get().servers.find((s) => s.id === id);

    // The tab builders are pure, so that restoring can prepare every tab before it opens any.
    const sshTab = (entry: Server, password: string | undefined, openTabs: Tab[]): Tab => {
      const pane = newSshPane(entry);
      if (!get().servers.some((s) => s.id === entry.id)) pane.adhoc = entry;
      if (password !== undefined) pane.password = password;
      const k = openTabs.filter((t) => allPanes(t.layout).some((p) => p.serverId === entry.id)).length;
      pane.title = k === 0 ? pane.title : `${pane.title} ·${k + 1}`;
      return tabOf(pane.title, leaf(pane));
    };
    const localTab = (title: string | undefined, opts: LocalPaneOptions = {}): Tab => {
      const pane = newLocalPane(title || 'Local', opts);
      return tabOf(pane.title, leaf(pane));
    };
    const localServerTab = (entry: Server): Tab => {
      const opts: LocalPaneOptions = {};
      if (entry.path) opts.cwd = entry.path;
      if (entry.startup) opts.startup = entry.startup;
      if (entry.id) opts.serverId = entry.id;
      return localTab(entry.name || (entry.path ? folderLabel(entry.path) : '') || 'Local', opts);
    };

    const restoreNode = (node: SavedLayoutNode): LayoutNode | null => {
      if (node.type === 'split') {
        const a = restoreNode(node.a);
        const b = restoreNode(node.b);
        if (a && b) return { type: 'split', id: newSplitId(), dir: node.dir, ratio: node.ratio, a, b };
        return a ?? b;
      }
      const entry = entryById(node.serverId);
      if (node.kind === 'ssh') return entry?.kind === 'ssh' ? leaf(newSshPane(entry)) : null;
      if (entry?.kind === 'local') {
        const cwd = node.cwd || entry.path || undefined;
        return leaf(newLocalPane(entry.name || 'Local', { cwd, serverId: entry.id }));
      }
      return leaf(newLocalPane('Local', node.cwd ? { cwd: node.cwd } : {}));
    };
    const restoreSaved = (saved: SavedTab, openTabs: Tab[]): Tab | null => {
      if ('layout' in saved) {
        const tree = restoreNode(saved.layout);
        return tree ? tabOf(saved.title, tree) : null;
      }
      const entry = entryById(saved.serverId);
      if (saved.kind === 'ssh') {
        if (entry?.kind !== 'ssh') return null;
        const tab = sshTab(entry, undefined, openTabs);
        return saved.title ? { ...tab, title: saved.title } : tab;
      }
      if (entry?.kind === 'local') {
        return localTab(entry.name || 'Local', { cwd: saved.cwd || entry.path || undefined, serverId: entry.id });
      }
      return localTab(saved.title, saved.cwd ? { cwd: saved.cwd } : {});
    };
    const pinnedTab = (key: string, openTabs: Tab[]): Tab | null => {
      if (key === 'local') return localTab(undefined);
      const entry = entryById(key);
      if (!entry) return null;
      return entry.kind === 'local' ? localServerTab(entry) : sshTab(entry, undefined, openTabs);
    };

    const saveSettingsNow = async (): Promise<void> => {
      settingsTimer = undefined;
      const settings = get().settings;
      if (!settings) return;
      settingsSavesInFlight++;
      try {
        await backend.saveSettings(settings);
      } catch (e) {
        log('updateSettings', e);
      } finally {
        settingsSavesInFlight--;
      }
    };
    const scheduleSettingsSave = (): void => {
      if (settingsTimer !== undefined) clearTimeout(settingsTimer);
      settingsTimer = setTimeout(() => void saveSettingsNow(), TIMING.settingsSaveMs);
    };

    const saveEntries = async (entries: Server[]): Promise<void> => {
      for (const entry of entries) await backend.saveServer(entry).catch(() => {});
    };

    // A refused change of the list (order, groups, a deletion) is shown, and the list is read
    // again, so that what the panel shows is what the file holds.
    const listSaveRefused = (action: string, e: unknown): void => {
      log(action, e);
      get().showToast(errorText(e), TIMING.commandErrorToastMs, 'warn');
      get()
        .loadConfig()
        .catch((err: unknown) => log(action, err));
    };
    const saveFolderList = async (action: string, names: string[]): Promise<boolean> => {
      try {
        await backend.saveFolders(names);
        return true;
      } catch (e) {
        listSaveRefused(action, e);
        return false;
      }
    };

    return {
      config: null,
      settings: null,
      servers: [],
      folders: [],
      snippets: [],
      tabs: [],
      activeTabId: null,
      editing: null,
      secretCopySrc: null,
      passwordPrompt: null,
      themeId: deps.theme.load(),
      locale: deps.locale.load(),
      sidebarMode: storedMode === 'rail' ? 'rail' : 'full',
      sidebarWidth: Number.isFinite(storedWidth) && storedWidth !== 0 ? storedWidth : SIDEBAR_WIDTH.initial,
      autoHide: read(AUTO_HIDE_KEY) === '1',
      paletteOpen: false,
      settingsOpen: false,
      broadcast: false,
      toastMsg: null,
      toastVariant: 'plain',

      setTheme(id) {
        deps.theme.apply(id);
        deps.theme.save(id);
        set({ themeId: id });
      },
      setLocale(locale) {
        deps.locale.apply?.(locale);
        deps.locale.save(locale);
        set({ locale });
      },
      toggleSidebar() {
        get().setSidebarMode(get().sidebarMode === 'full' ? 'rail' : 'full');
      },
      setSidebarMode(mode) {
        write(SIDEBAR_MODE_KEY, mode);
        set({ sidebarMode: mode });
      },
      setSidebarWidth(px) {
        const width = clamp(Math.round(px), SIDEBAR_WIDTH.min, SIDEBAR_WIDTH.max);
        set({ sidebarWidth: width });
        // A drag reports every pixel; only where it came to rest is worth writing.
        if (widthTimer !== undefined) clearTimeout(widthTimer);
        widthTimer = setTimeout(() => {
          widthTimer = undefined;
          write(SIDEBAR_WIDTH_KEY, String(get().sidebarWidth));
        }, TIMING.sidebarWidthSaveMs);
      },
      toggleAutoHide(value) {
        const autoHide = flip(get().autoHide, value);
        write(AUTO_HIDE_KEY, autoHide ? '1' : '0');
        set({ autoHide });
      },
      togglePalette(value) {
        set({ paletteOpen: flip(get().paletteOpen, value) });
      },
      toggleSettings(value) {
        set({ settingsOpen: flip(get().settingsOpen, value) });
      },
      toggleBroadcast(value) {
        set({ broadcast: flip(get().broadcast, value) });
      },

      updateSettings(patch) {
        const { settings, themeId, config } = get();
        set({ settings: { ...(settings ?? defaultSettings(themeId)), ...patch } });
        if (patch.theme) get().setTheme(patch.theme);
        if (config === null) preloadPatch = { ...preloadPatch, ...patch };
        else scheduleSettingsSave();
      },

      async loadConfig() {
        const config = await backend.loadConfig();
        const current = get().settings;
        let settings = config.settings ?? defaultSettings(get().themeId);
        if (get().config === null && Object.keys(preloadPatch).length > 0) {
          settings = { ...settings, ...preloadPatch };
          preloadPatch = {};
          scheduleSettingsSave();
        } else if (current && (settingsTimer !== undefined || settingsSavesInFlight > 0)) {
          // The file may not hold the newest settings yet; the save under way will.
          settings = current;
        }
        set({
          config,
          settings,
          servers: config.servers ?? [],
          folders: (config.folders ?? []).map((f) => f.name),
          snippets: config.snippets ?? [],
        });
      },

      async saveSnippets(list) {
        set({ snippets: list });
        let failure: { error: unknown } | null = null;
        try {
          await backend.saveSnippets(list);
        } catch (e) {
          log('saveSnippets', e);
          failure = { error: e };
        }
        await get().loadConfig().catch((e: unknown) => log('saveSnippets', e));
        // After the reload, so that the list shows what the file holds; the caller learns that
        // its list was not stored.
        if (failure) throw failure.error;
      },

      async upsertServer(entry, secret) {
        const isNew = !entry.id;
        const copyFrom = get().secretCopySrc;
        const saved = await backend.saveServer(entry);
        if (secret) {
          try {
            await backend.setSecret(saved.id, secret);
          } catch (e) {
            // The entry is in the file: the list shows it even though its secret is not stored.
            await get().loadConfig().catch((err: unknown) => log('upsertServer', err));
            throw new SecretNotStored(saved, e);
          }
        } else if (isNew && copyFrom) await backend.copySecret(copyFrom, saved.id).catch(() => {});
        await get().loadConfig();
        return saved;
      },

      async removeServer(id) {
        try {
          await backend.deleteServer(id);
        } catch (e) {
          listSaveRefused('removeServer', e);
          throw e;
        }
        await get().loadConfig();
      },

      assignFolder(entryId, folder) {
        const { servers } = get();
        const entry = servers.find((s) => s.id === entryId);
        if (!entry || folderOf(entry) === (folder || null)) return;
        const moved: Server = { ...entry, folder };
        set({ servers: servers.map((s) => (s === entry ? moved : s)) });
        backend.saveServer(moved).catch((e: unknown) => log('assignFolder', e));
      },

      createFolder(name) {
        const trimmed = name.trim();
        const { folders } = get();
        if (!trimmed || folders.includes(trimmed)) return;
        const next = [...folders, trimmed];
        set({ folders: next });
        void saveFolderList('createFolder', next);
      },

      async renameFolder(oldName, newName) {
        const name = newName.trim();
        const { folders, servers } = get();
        if (!name || name === oldName || folders.includes(name) || !folders.includes(oldName)) return;
        renameCollapsed(oldName, name);
        const nextFolders = folders.map((f) => (f === oldName ? name : f));
        const nextServers = servers.map((s) => (folderOf(s) === oldName ? { ...s, folder: name } : s));
        set({ folders: nextFolders, servers: nextServers });
        // The members first: the back end lists every group an entry names whenever the file is
        // loaded or an entry saved, so a list saved while members still named the old group
        // would get it back at the next load. (A member saved first adds the new name at the end;
        // the list saved after puts it in its place.)
        await saveEntries(nextServers.filter((s) => s.folder === name));
        await saveFolderList('renameFolder', nextFolders);
      },

      async deleteFolder(name) {
        const { folders, servers } = get();
        const moved: Server[] = [];
        const nextServers = servers.map((s) => {
          if (folderOf(s) !== name) return s;
          const m = { ...s, folder: null };
          moved.push(m);
          return m;
        });
        const nextFolders = folders.filter((f) => f !== name);
        set({ folders: nextFolders, servers: nextServers });
        // The members first, for the reason given at renameFolder.
        await saveEntries(moved);
        await saveFolderList('deleteFolder', nextFolders);
      },

      moveFolder(name, target, after) {
        const folders = reorder(get().folders, (f) => f, name, target, after);
        if (folders !== get().folders) set({ folders });
      },

      persistFolderOrder() {
        void saveFolderList('persistFolderOrder', get().folders);
      },

      openEditor(entry, opts) {
        set({ editing: entry ?? newServerEntry(), secretCopySrc: opts?.copySecretFrom ?? null });
      },
      closeEditor() {
        set({ editing: null, secretCopySrc: null });
      },

      async openSftp(entry) {
        try {
          await backend.openSftpWindow(entry.id);
        } catch (e) {
          get().showToast(errorText(e), TIMING.commandErrorToastMs, 'warn');
        }
      },

      openPasswordPrompt(entry) {
        set({ passwordPrompt: entry });
      },
      closePasswordPrompt() {
        set({ passwordPrompt: null });
      },

      openSshTab(entry, password) {
        return appendTab(sshTab(entry, password, get().tabs));
      },
      openLocalTab(title, opts) {
        return appendTab(localTab(title, opts));
      },
      openLocalTabInFolder(path) {
        return get().openLocalTab(folderLabel(path), { cwd: path });
      },
      openLocalServerTab(entry) {
        return appendTab(localServerTab(entry));
      },

      async connectEntry(entry) {
        const s = get();
        if (entry.kind === 'local') {
          s.openLocalServerTab(entry);
          return;
        }
        if (entry.auth === 'password') {
          // A quick connection is never stored and its id names neither account nor port, so
          // a secret found under it could belong to another login: it always asks.
          const saved = s.servers.some((e) => e.id === entry.id);
          // When the lookup fails the pane asks for the password itself if it needs one.
          const stored = saved && (await backend.hasSecret(entry.id).catch(() => true));
          if (!stored) {
            get().openPasswordPrompt(entry);
            return;
          }
        }
        get().openSshTab(entry);
      },

      showToast(text, durationMs = TIMING.toastMs, variant = 'plain') {
        if (toastTimer !== undefined) clearTimeout(toastTimer);
        toastTimer = undefined;
        set({ toastMsg: text, toastVariant: variant });
        if (durationMs > 0) {
          toastTimer = setTimeout(() => {
            toastTimer = undefined;
            set({ toastMsg: null });
          }, durationMs);
        }
      },

      setPane(tabId, paneId, patch) {
        editTab(tabId, (tab) => {
          const layout = patchPane(tab.layout, paneId, patch);
          return layout === tab.layout ? tab : { ...tab, layout };
        });
      },

      setActivePane(tabId, paneId) {
        const { tabs } = get();
        if (!tabs.some((t) => t.id === tabId)) return;
        set({
          activeTabId: tabId,
          tabs: tabs.map((t) => (t.id === tabId && t.activePaneId !== paneId ? { ...t, activePaneId: paneId } : t)),
        });
      },

      splitActive(dir) {
        const { tabs, activeTabId } = get();
        const tab = tabs.find((t) => t.id === activeTabId);
        const p = tab && findPane(tab.layout, tab.activePaneId);
        if (!tab || !p) return;
        // The start-up command is not copied: it was meant to run once, in the first pane.
        const pane: Pane = {
          id: newPaneId(),
          kind: p.kind,
          serverId: p.serverId,
          host: p.host,
          user: p.user,
          title: p.title,
          adhoc: p.adhoc,
          password: p.password,
          status: 'connecting',
          launchCwd: p.cwd ?? p.launchCwd,
        };
        const layout = splitPane(tab.layout, p.id, pane, dir, newSplitId());
        editTab(tab.id, (t) => ({ ...t, layout, activePaneId: pane.id }));
      },

      closePane(tabId, paneId) {
        const tab = get().tabs.find((t) => t.id === tabId);
        const pane = tab && findPane(tab.layout, paneId);
        if (!tab || !pane) return;
        const layout = removePane(tab.layout, paneId);
        if (layout === null) {
          get().closeTab(tabId);
          return;
        }
        if (pane.sessionId) backend.sshDisconnect(pane.sessionId).catch(() => {});
        editTab(tabId, (t) => ({
          ...t,
          layout,
          activePaneId: t.activePaneId === paneId ? firstPane(layout).id : t.activePaneId,
        }));
      },

      closeActivePane() {
        const { tabs, activeTabId } = get();
        const tab = tabs.find((t) => t.id === activeTabId);
        if (tab) get().closePane(tab.id, tab.activePaneId);
      },

      setSplitRatio(tabId, splitId, ratio) {
        editTab(tabId, (tab) => {
          const layout = withClampedRatio(tab.layout, splitId, ratio);
          return layout === tab.layout ? tab : { ...tab, layout };
        });
      },

      moveTab(tabId, targetId, after) {
        const tabs = reorder(get().tabs, (t) => t.id, tabId, targetId, after);
        if (tabs !== get().tabs) setTabs(tabs);
      },
      moveServer(entryId, targetId, after) {
        const servers = reorder(get().servers, (s) => s.id, entryId, targetId, after);
        if (servers !== get().servers) set({ servers });
      },
      persistServerOrder() {
        backend.saveServerOrder(get().servers.map((s) => s.id)).catch((e: unknown) => listSaveRefused('persistServerOrder', e));
      },

      renameTab(tabId, title) {
        editTab(tabId, (tab) => ({ ...tab, title }));
      },

      async duplicateTab(tabId) {
        const tab = get().tabs.find((t) => t.id === tabId);
        if (!tab) return;
        const p = firstPane(tab.layout);
        if (p.kind === 'ssh') {
          if (p.adhoc) {
            get().openSshTab(p.adhoc, p.password);
            return;
          }
          const entry = entryById(p.serverId);
          if (entry) await get().connectEntry(entry);
          return;
        }
        const opts: LocalPaneOptions = {};
        const cwd = p.cwd ?? p.launchCwd;
        if (cwd !== undefined) opts.cwd = cwd;
        if (p.launchStartup !== undefined) opts.startup = p.launchStartup;
        get().openLocalTab(p.title, opts);
      },

      closeTab(tabId) {
        const { tabs, activeTabId } = get();
        const tab = tabs.find((t) => t.id === tabId);
        if (!tab) return;
        disconnectLayout(backend, tab.layout);
        const rest = tabs.filter((t) => t !== tab);
        const active = activeTabId === tabId ? (rest.at(-1)?.id ?? null) : activeTabId;
        setTabs(rest, { activeTabId: active });
      },

      closeOthers(tabId) {
        const { tabs } = get();
        const tab = tabs.find((t) => t.id === tabId);
        if (!tab) return;
        for (const t of tabs) if (t !== tab) disconnectLayout(backend, t.layout);
        setTabs([tab], { activeTabId: tabId });
      },

      closeTabsToRight(tabId) {
        const { tabs, activeTabId } = get();
        const i = tabs.findIndex((t) => t.id === tabId);
        if (i < 0) return;
        for (const t of tabs.slice(i + 1)) disconnectLayout(backend, t.layout);
        const kept = tabs.slice(0, i + 1);
        if (kept.length === tabs.length) return;
        setTabs(kept, { activeTabId: kept.some((t) => t.id === activeTabId) ? activeTabId : tabId });
      },

      closeAllTabs() {
        for (const t of get().tabs) disconnectLayout(backend, t.layout);
        setTabs([], { activeTabId: null });
      },

      togglePin(key) {
        const pinned = get().settings?.pinnedServers ?? [];
        get().updateSettings({
          pinnedServers: pinned.includes(key) ? pinned.filter((k) => k !== key) : [...pinned, key],
        });
      },

      setActive(tabId) {
        set({ activeTabId: tabId });
      },
      nextTab() {
        step(1);
      },
      prevTab() {
        step(-1);
      },
      gotoTab(n) {
        const tab = get().tabs[n - 1];
        if (tab) set({ activeTabId: tab.id });
      },

      async restoreTabs() {
        const { settings, config } = get();
        // Without a loaded configuration nothing can be restored, and nothing may be overwritten.
        if (!settings || !config) return;
        const mode = settings.startupMode || (settings.restoreSessions === false ? 'none' : 'pinned');
        if (mode === 'none') return;
        restoringTabs = true;
        try {
          // Every tab is prepared before any opens, so a failure part-way opens nothing and
          // leaves the saved tabs as they were.
          const opened: Tab[] = [];
          const add = (tab: Tab | null) => tab && opened.push(tab);
          if (mode === 'pinned') {
            for (const key of settings.pinnedServers ?? []) add(pinnedTab(key, [...get().tabs, ...opened]));
          } else {
            for (const saved of loadSavedTabs(storage)) add(restoreSaved(saved, [...get().tabs, ...opened]));
          }
          if (opened.length > 0) setTabs([...get().tabs, ...opened], { activeTabId: opened[opened.length - 1].id });
        } catch (e) {
          log('restoreTabs', e);
          return;
        } finally {
          restoringTabs = false;
        }
        persistTabs(get().tabs);
      },

      gotoWaitingPane() {
        const { tabs, activeTabId } = get();
        const connected = tabs.flatMap((tab) =>
          allPanes(tab.layout)
            .filter((pane) => pane.status === 'connected')
            .map((pane) => ({ tab, pane })),
        );
        let candidates = connected.filter((c) => c.pane.agentState === 'waiting');
        if (candidates.length === 0) candidates = connected.filter((c) => c.pane.agentState === 'stalled');
        if (candidates.length === 0) return;
        const pos = candidates.findIndex((c) => c.tab.id === activeTabId && c.tab.activePaneId === c.pane.id);
        const next = candidates[(pos + 1) % candidates.length];
        get().setActivePane(next.tab.id, next.pane.id);
      },

      connectedSessionIds() {
        return get().tabs.flatMap((tab) =>
          allPanes(tab.layout)
            .filter((p) => p.status === 'connected' && p.sessionId !== undefined)
            .map((p) => p.sessionId as string),
        );
      },
    };

    function step(delta: number): void {
      const { tabs, activeTabId } = get();
      if (tabs.length < 2) return;
      const i = tabs.findIndex((t) => t.id === activeTabId);
      const from = i < 0 ? (delta > 0 ? -1 : 0) : i;
      set({ activeTabId: tabs[(from + delta + tabs.length) % tabs.length].id });
    }

    function renameCollapsed(oldName: string, newName: string): void {
      const text = read(COLLAPSED_FOLDERS_KEY);
      if (text === null) return;
      try {
        const list: unknown = JSON.parse(text);
        if (!Array.isArray(list) || !list.includes(oldName)) return;
        write(COLLAPSED_FOLDERS_KEY, JSON.stringify(list.map((n) => (n === oldName ? newName : n))));
      } catch {
        // unreadable: the sidebar starts with every group open
      }
    }
  });

  store.subscribe((state, prev) => {
    if (state.tabs !== prev.tabs && !restoringTabs) persistTabs(state.tabs);
  });

  return store;
}
