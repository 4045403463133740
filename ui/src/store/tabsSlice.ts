// The tabs' part of the store: the open tabs with their split layouts and active panes, what
// opens a session or a file manager window for an entry, and the restoring of tabs at start.
// The tabs' saved form follows every change of their shape, except while they are restored.
import type { Backend } from '../bridge/backend';
import { errorText } from '../lib/errorText';
import {
  allPanes,
  findPane,
  firstPane,
  newPaneId,
  newSplitId,
  patchPane,
  removePane,
  splitPane,
  withClampedRatio,
  type LayoutNode,
  type LocalPaneOptions,
  type Pane,
  type Tab,
} from '../layout/tree';
import { reorder } from './reorder';
import { createTabPersistence, folderLabel, loadSavedTabs } from './savedTabs';
import { TIMING, type AppState, type SliceContext, type TabsState } from './state';
import { localServerTab, localTab, pinnedTab, restoreSaved, sshTab } from './tabBuilders';

// Ends the sessions of every pane of a tree; a session that is already gone is no failure.
export function disconnectLayout(backend: Backend, tree: LayoutNode): void {
  for (const pane of allPanes(tree)) {
    if (pane.sessionId) backend.sshDisconnect(pane.sessionId).catch(() => {});
  }
}

export interface TabsSlice {
  state: TabsState;
  // To be subscribed to the store: writes the tabs' saved form when their shape changed.
  persistOnChange(state: AppState, prev: AppState): void;
}

export function createTabsSlice({ deps, set, get, log }: SliceContext): TabsSlice {
  const { backend, storage } = deps;
  const persistTabs = createTabPersistence(storage);
  // While tabs are being restored the saved ones must not be replaced by a partial list.
  let restoringTabs = false;
  // The saved tabs name entries by id. An entry of servers.toml without an id of its own is
  // known by one made from its content, which a hand edit changes: before a tab names such an
  // entry, the back end writes its id to the file. Ids asked for once are not asked for again;
  // while the back end writes, the tabs wait and the newest of them are saved afterwards.
  const idsWritten = new Set<string>();
  let writingIds = false;
  const saveTabs = (): void => {
    if (writingIds || restoringTabs) return;
    const saved = new Set(get().servers.map((e) => e.id));
    const named = new Set(get().tabs.flatMap((t) => allPanes(t.layout).map((p) => p.serverId)));
    const ids = [...named].filter((id): id is string => id !== undefined && saved.has(id) && !idsWritten.has(id));
    if (ids.length === 0) {
      persistTabs(get().tabs);
      return;
    }
    writingIds = true;
    backend
      .saveServerIds(ids)
      // The tabs are saved all the same: they serve as long as the entry is not edited by hand.
      .catch((e: unknown) => log('persistTabs', e))
      .finally(() => {
        for (const id of ids) idsWritten.add(id);
        writingIds = false;
        saveTabs();
      });
  };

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
  const step = (delta: number): void => {
    const { tabs, activeTabId } = get();
    if (tabs.length < 2) return;
    const i = tabs.findIndex((t) => t.id === activeTabId);
    const from = i < 0 ? (delta > 0 ? -1 : 0) : i;
    set({ activeTabId: tabs[(from + delta + tabs.length) % tabs.length].id });
  };

  const state: TabsState = {
    tabs: [],
    activeTabId: null,

    async openSftp(entry) {
      try {
        await backend.openSftpWindow(entry.id);
      } catch (e) {
        get().showToast(errorText(e), TIMING.commandErrorToastMs, 'warn');
      }
    },

    openSshTab(entry, password) {
      const { tabs, servers } = get();
      return appendTab(sshTab(entry, password, tabs, servers));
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
        const entry = p.serverId === undefined ? undefined : get().servers.find((s) => s.id === p.serverId);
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
      const { settings, config, servers } = get();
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
          for (const key of settings.pinnedServers ?? []) add(pinnedTab(key, [...get().tabs, ...opened], servers));
        } else {
          for (const saved of loadSavedTabs(storage)) add(restoreSaved(saved, [...get().tabs, ...opened], servers));
        }
        if (opened.length > 0) setTabs([...get().tabs, ...opened], { activeTabId: opened[opened.length - 1].id });
      } catch (e) {
        log('restoreTabs', e);
        return;
      } finally {
        restoringTabs = false;
      }
      saveTabs();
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

  return {
    state,
    persistOnChange(next, prev) {
      if (next.tabs !== prev.tabs) saveTabs();
    },
  };
}
