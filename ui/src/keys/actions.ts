// What each configurable shortcut does to the store.
import type { AppState } from '../store/createAppStore';
import { localShellTitle } from '../store/settings';

export function runShortcutActionOn(state: AppState, action: string): void {
  switch (action) {
    case 'toggleSidebar':
      return state.toggleSidebar();
    case 'togglePalette':
      return state.togglePalette();
    case 'openSettings':
      // Opens only: pressing it again while the window is open must not close it.
      return state.toggleSettings(true);
    case 'newLocal':
      state.openLocalTab(localShellTitle(state.settings));
      return;
    case 'closeTab':
      return state.closeActivePane();
    case 'nextTab':
      return state.nextTab();
    case 'prevTab':
      return state.prevTab();
    case 'splitRight':
      return state.splitActive('row');
    case 'splitDown':
      return state.splitActive('col');
    case 'gotoWaiting':
      return state.gotoWaitingPane();
  }
}
