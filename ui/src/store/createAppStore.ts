// The page's one store of shared state, made of three slices: the window chrome
// (chromeSlice.ts), the loaded configuration (configSlice.ts) and the tabs with their split
// layouts (tabsSlice.ts). Actions replace changed fields with new values and never edit a
// record in place, so subscribers see every change as a new value. Its services (commands,
// storage, theme and language) come in from outside, which keeps the store testable without
// a host.
import { createStore } from 'zustand/vanilla';
import { readStored, writeStored } from '../lib/storage';
import { createChromeSlice } from './chromeSlice';
import { createConfigSlice } from './configSlice';
import type { AppState, AppStore, AppStoreDeps, SliceContext } from './state';
import { createTabsSlice, type TabsSlice } from './tabsSlice';

export {
  AUTO_HIDE_KEY,
  COLLAPSED_FOLDERS_KEY,
  folderOf,
  SIDEBAR_MODE_KEY,
  SIDEBAR_WIDTH_KEY,
  TIMING,
  type AppState,
  type AppStore,
  type AppStoreDeps,
  type SidebarMode,
  type ToastVariant,
} from './state';
export { ListChangedOnDisk, SecretNotStored } from './configSlice';

export function createAppStore(deps: AppStoreDeps): AppStore {
  const { storage } = deps;
  const log = deps.log ?? ((action: string, e: unknown) => console.error(`${action}:`, e));
  // Not remembered when refused; the in-memory state stands.
  const read = (key: string): string | null => readStored(key, storage);
  const write = (key: string, value: string): void => void writeStored(key, value, storage);

  let tabs: TabsSlice | undefined;
  const store = createStore<AppState>()((set, get) => {
    const context: SliceContext = { deps, set, get, log, read, write };
    tabs = createTabsSlice(context);
    return { ...createChromeSlice(context), ...createConfigSlice(context), ...tabs.state };
  });
  const { persistOnChange } = tabs!;
  store.subscribe(persistOnChange);
  return store;
}
