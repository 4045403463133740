// The window chrome's part of the store: theme and language, the sidebar (its mode, width and
// auto-hide are remembered in local storage), the palette, settings and dialogs that are open,
// and the toast.
import { clamp } from '../layout/tree';
import { newServerEntry } from '../serverEntries';
import {
  AUTO_HIDE_KEY,
  flip,
  SIDEBAR_MODE_KEY,
  SIDEBAR_WIDTH_KEY,
  TIMING,
  type ChromeState,
  type SliceContext,
} from './state';

const SIDEBAR_WIDTH = { min: 180, max: 460, initial: 252 } as const;

export function createChromeSlice({ deps, set, get, read, write }: SliceContext): ChromeState {
  let widthTimer: ReturnType<typeof setTimeout> | undefined;
  let toastTimer: ReturnType<typeof setTimeout> | undefined;

  const storedWidth = Number(read(SIDEBAR_WIDTH_KEY) ?? '');
  const storedMode = read(SIDEBAR_MODE_KEY);

  return {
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
    editing: null,
    secretCopySrc: null,
    passwordPrompt: null,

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

    openEditor(entry, opts) {
      set({ editing: entry ?? newServerEntry(), secretCopySrc: opts?.copySecretFrom ?? null });
    },
    closeEditor() {
      set({ editing: null, secretCopySrc: null });
    },
    openPasswordPrompt(entry) {
      set({ passwordPrompt: entry });
    },
    closePasswordPrompt() {
      set({ passwordPrompt: null });
    },
  };
}
