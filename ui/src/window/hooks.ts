// The main window's registrations with the host: listeners whose registration is asynchronous,
// the drop message with its own timer, the title, the close request and the context menu.
import { useCallback, useEffect, useRef, useState, type DependencyList } from 'react';
import { appWindow } from '../bridge/host';
import type { Unlisten } from '../bridge/transport';
import { appStore } from '../store/appStore';
import { DROP_MESSAGE_MS, type DropMessage } from './drop';
import { holdsClose, windowTitle } from './shell';

// Registers while mounted (and anew when `deps` change). A registration that completes after
// its effect has ended is removed as soon as it completes.
export function useRegistration(
  register: () => Promise<Unlisten>,
  deps: DependencyList,
  onError: (e: unknown) => void = () => {},
): void {
  useEffect(() => {
    let ended = false;
    let unlisten: Unlisten | null = null;
    register().then(
      (u) => {
        if (ended) u();
        else unlisten = u;
      },
      (e: unknown) => !ended && onError(e),
    );
    return () => {
      ended = true;
      unlisten?.();
    };
    // The registration is keyed by `deps` alone, by design.
  }, deps);
}

export function useDropMessage(): { text: string | null; show: (m: DropMessage) => void; stopTimer: () => void } {
  const [text, setText] = useState<string | null>(null);
  const timer = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);
  const stopTimer = useCallback(() => {
    if (timer.current !== undefined) clearTimeout(timer.current);
    timer.current = undefined;
  }, []);
  const show = useCallback(
    (m: DropMessage) => {
      stopTimer();
      setText(m.text);
      if (m.ms !== null) {
        timer.current = setTimeout(() => {
          timer.current = undefined;
          setText(null);
        }, m.ms ?? DROP_MESSAGE_MS);
      }
    },
    [stopTimer],
  );
  useEffect(() => stopTimer, [stopTimer]);
  return { text, show, stopTimer };
}

// Sends the title whenever its text changes; the first run sends "Parlowen".
export function useTitleSync(): void {
  const last = useRef('');
  useEffect(() => {
    const sync = (): void => {
      const { tabs, activeTabId } = appStore.getState();
      const title = windowTitle(tabs, activeTabId);
      if (title === last.current) return;
      last.current = title;
      appWindow.setTitle(title).catch(() => {});
    };
    sync();
    return appStore.subscribe((s, prev) => {
      if (s.tabs !== prev.tabs || s.activeTabId !== prev.activeTabId) sync();
    });
  }, []);
}

// Holds a close request back while sessions are connected (the count is taken once, now);
// otherwise lets the window go.
export function useCloseRequest(onHold: (count: number) => void): void {
  const hold = useRef(onHold);
  hold.current = onHold;
  useRegistration(
    () =>
      appWindow.onCloseRequested(() => {
        const s = appStore.getState();
        const count = s.connectedSessionIds().length;
        if (holdsClose(count, s.settings)) hold.current(count);
        else appWindow.destroy().catch(() => {});
      }),
    [],
  );
}

// The browser's own menu stays only in text fields outside the terminals; the terminal pane
// shows its own menu.
export function useContextMenuSuppression(): void {
  useEffect(() => {
    const on = (e: MouseEvent): void => {
      const el = e.target instanceof Element ? e.target : null;
      const editable = el?.closest('input, textarea, [contenteditable=""], [contenteditable="true"]');
      if (!editable || el?.closest('.xterm')) e.preventDefault();
    };
    document.addEventListener('contextmenu', on);
    return () => document.removeEventListener('contextmenu', on);
  }, []);
}
