// The main window's own keys, for presses that no terminal, dialog or field has taken: tab
// numbers, the configurable shortcuts, and on the welcome screen N (new server) and S (local
// shell).
import { useEffect } from 'react';
import { resolveShortcutIn, tabNumberFromEvent } from '../keys/combos';
import { runShortcutActionOn } from '../keys/actions';
import { appStore } from '../store/appStore';
import type { AppState } from '../store/createAppStore';
import { localShellTitle } from '../store/settings';

// A terminal's keyboard input is a text area, so inside a terminal this is always true.
export function inTextField(target: EventTarget | null): boolean {
  if (!(target instanceof HTMLElement)) return false;
  return target instanceof HTMLInputElement || target instanceof HTMLTextAreaElement || target.isContentEditable;
}

const welcomeShown = (s: AppState): boolean =>
  s.tabs.length === 0 && !s.editing && !s.paletteOpen && !s.settingsOpen && !s.passwordPrompt;

export function handleWindowKey(e: KeyboardEvent, state: AppState): void {
  if (e.defaultPrevented) return;
  const text = inTextField(e.target);
  const n = tabNumberFromEvent(e);
  if (n !== null && !text) {
    e.preventDefault();
    state.gotoTab(n);
    return;
  }
  const action = resolveShortcutIn(e, state.settings?.keybinds ?? {});
  if (action !== null && !text) {
    e.preventDefault();
    runShortcutActionOn(state, action);
    return;
  }
  if (e.ctrlKey || e.metaKey || e.altKey || text || !welcomeShown(state)) return;
  const key = e.key.toLowerCase();
  if (key === 'n') {
    e.preventDefault();
    state.openEditor();
  } else if (key === 's') {
    e.preventDefault();
    state.openLocalTab(localShellTitle(state.settings));
  }
}

export function useWindowKeys(): void {
  useEffect(() => {
    const onKey = (e: KeyboardEvent): void => handleWindowKey(e, appStore.getState());
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, []);
}
