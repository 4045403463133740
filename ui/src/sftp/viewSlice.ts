// How the window is laid out: the widths of the size and date columns and the split between
// the panes (both remembered in local storage), the context menu and the transfer log.
import { loadCols, loadSplit, saveCols, saveSplit } from './prefs';
import type { SftpSliceContext, ViewState } from './sftpState';

export function createViewSlice({ deps, set, get }: SftpSliceContext): ViewState {
  return {
    cols: loadCols(deps.storage),
    split: loadSplit(deps.storage),
    menu: null,
    logOpen: false,

    setCols(cols, persist) {
      set({ cols });
      if (persist) saveCols(deps.storage, cols);
    },

    setSplit(split, persist) {
      set({ split });
      if (persist) saveSplit(deps.storage, split);
    },

    openMenu(menu) {
      set({ menu });
    },

    closeMenu() {
      if (get().menu) set({ menu: null });
    },

    toggleLog() {
      set({ logOpen: !get().logOpen });
    },
  };
}
