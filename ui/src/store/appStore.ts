// The page's store instance and the hook components read it with. Created once per page
// load; its initial state reads the stored theme, language and sidebar keys.
import { useStore } from 'zustand';
import { backend } from '../bridge/backend';
import { loadLocale, saveLocale } from '../i18n/locale';
import { applyPageLanguage } from '../i18n/pageLanguage';
import { pageStorage } from '../lib/storage';
import { findTheme, loadThemeId, saveThemeId, showTheme } from '../themes';
import { createAppStore, type AppState } from './createAppStore';

export const appStore = createAppStore({
  backend,
  storage: pageStorage,
  theme: { load: loadThemeId, save: saveThemeId, apply: (id) => showTheme(findTheme(id)) },
  locale: { load: loadLocale, save: saveLocale, apply: (l) => applyPageLanguage(l) },
});

export function useAppStore<T>(selector: (state: AppState) => T): T {
  return useStore(appStore, selector);
}

export type { AppState, SidebarMode, ToastVariant } from './createAppStore';
export { folderOf, ListChangedOnDisk, SecretNotStored, TIMING } from './createAppStore';
