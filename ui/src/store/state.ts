// The shape of the page's store, slice by slice, with the services it is created with, the
// keys it remembers and its timings. The slices and the code that reads the store depend on
// this; it depends on none of them.
import type { StoreApi } from 'zustand/vanilla';
import type { Backend } from '../bridge/backend';
import type { Locale } from '../i18n/locale';
import type { LocalPaneOptions, Pane, SplitDir, Tab } from '../layout/tree';
import type { StorageFn } from '../lib/storage';
import type { Config, Server, Settings, Snippet } from '../model/records';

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

export interface AppStoreDeps {
  backend: Backend;
  storage: StorageFn;
  theme: { load(): string; save(id: string): void; apply(id: string): void };
  // `apply` declares the language on the page (its language tag and font stacks).
  locale: { load(): Locale; save(locale: Locale): void; apply?(locale: Locale): void };
  // Where failures that an action only reports go (the page's console by default).
  log?: (action: string, error: unknown) => void;
}

// The window around the terminals: theme and language, the sidebar, the overlays and dialogs
// that are open, and the toast.
export interface ChromeState {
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
  editing: Server | null;
  secretCopySrc: string | null;
  passwordPrompt: Server | null;

  setTheme(id: string): void;
  setLocale(locale: Locale): void;
  toggleSidebar(): void;
  setSidebarMode(mode: SidebarMode): void;
  setSidebarWidth(px: number): void;
  toggleAutoHide(value?: boolean): void;
  togglePalette(value?: boolean): void;
  toggleSettings(value?: boolean): void;
  toggleBroadcast(value?: boolean): void;
  showToast(text: string, durationMs?: number, variant?: ToastVariant): void;
  openEditor(entry?: Server | null, opts?: { copySecretFrom?: string }): void;
  closeEditor(): void;
  openPasswordPrompt(entry: Server): void;
  closePasswordPrompt(): void;
}

// The loaded configuration and the changes the page writes back to it.
export interface ConfigState {
  config: Config | null;
  // Why the last reading of the configuration failed (a broken servers.toml), or null.
  configError: string | null;
  settings: Settings | null;
  servers: Server[];
  folders: string[];
  snippets: Snippet[];

  updateSettings(patch: Partial<Settings>): void;
  loadConfig(): Promise<void>;
  // Refused (ListChangedOnDisk) when the file's list is no longer the one the page read.
  saveSnippets(list: Snippet[]): Promise<void>;
  // `base`: the entry as the editor showed it; the save is refused (ListChangedOnDisk) when the
  // file no longer holds it so.
  upsertServer(entry: Server, secret?: string, base?: Server): Promise<Server>;
  removeServer(id: string): Promise<void>;
  assignFolder(entryId: string, folder: string | null): void;
  createFolder(name: string): void;
  renameFolder(oldName: string, newName: string): Promise<void>;
  deleteFolder(name: string): Promise<void>;
  moveFolder(name: string, target: string, after: boolean): void;
  persistFolderOrder(): void;
  moveServer(entryId: string, targetId: string, after: boolean): void;
  persistServerOrder(): void;
  togglePin(key: string): void;
}

// The open tabs with their split layouts, and what opens sessions and windows for an entry.
export interface TabsState {
  tabs: Tab[];
  activeTabId: string | null;

  openSftp(entry: Server): Promise<void>;
  openSshTab(entry: Server, password?: string): string;
  openLocalTab(title?: string, opts?: LocalPaneOptions): string;
  openLocalTabInFolder(path: string): string;
  openLocalServerTab(entry: Server): string;
  connectEntry(entry: Server): Promise<void>;
  setPane(tabId: string, paneId: string, patch: Partial<Pane>): void;
  setActivePane(tabId: string, paneId: string): void;
  splitActive(dir: SplitDir): void;
  closePane(tabId: string, paneId: string): void;
  closeActivePane(): void;
  setSplitRatio(tabId: string, splitId: string, ratio: number): void;
  moveTab(tabId: string, targetId: string, after: boolean): void;
  renameTab(tabId: string, title: string): void;
  duplicateTab(tabId: string): Promise<void>;
  closeTab(tabId: string): void;
  closeOthers(tabId: string): void;
  closeTabsToRight(tabId: string): void;
  closeAllTabs(): void;
  setActive(tabId: string): void;
  nextTab(): void;
  prevTab(): void;
  gotoTab(n: number): void;
  restoreTabs(): Promise<void>;
  gotoWaitingPane(): void;
  connectedSessionIds(): string[];
}

export interface AppState extends ChromeState, ConfigState, TabsState {}

export type AppStore = StoreApi<AppState>;

// What every slice is built with: the services, the whole store (a slice's action may call
// another slice's) and the guarded storage of this store.
export interface SliceContext {
  deps: AppStoreDeps;
  set: AppStore['setState'];
  get: AppStore['getState'];
  log: (action: string, error: unknown) => void;
  read(key: string): string | null;
  write(key: string, value: string): void;
}

// The group an entry is in; an absent or empty `folder` is no group, everywhere.
export const folderOf = (entry: Pick<Server, 'folder'>): string | null => entry.folder || null;

export const flip = (current: boolean, value?: boolean): boolean => (value === undefined ? !current : value);
