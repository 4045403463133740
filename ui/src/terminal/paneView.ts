// What a terminal pane shows around its emulator (search box, menu, cards, pill, hints), kept
// outside React so the pane's logic can change it from event handlers and timers, and the
// component reads it with useSyncExternalStore.
import type { Server } from '../model/records';

export interface MenuState {
  x: number;
  y: number;
  // The selection when the menu opened: the emulator may lose its own before an item runs.
  selection: string;
}

export interface PasswordCardState {
  server: Server;
  jump: boolean;
  retry: boolean;
  // Changes with every opening, so the card starts with an empty field each time.
  serial: number;
}

export interface PaneViewState {
  searchOpen: boolean;
  searchText: string;
  menu: MenuState | null;
  appScrollHint: boolean;
  pasteMessage: string | null;
  passwordCard: PasswordCardState | null;
  retryAttempt: number | null;
  bellFlash: boolean;
}

export const INITIAL_VIEW: PaneViewState = {
  searchOpen: false,
  searchText: '',
  menu: null,
  appScrollHint: false,
  pasteMessage: null,
  passwordCard: null,
  retryAttempt: null,
  bellFlash: false,
};

export class ViewStore {
  private state: PaneViewState = INITIAL_VIEW;
  private readonly listeners = new Set<() => void>();

  get = (): PaneViewState => this.state;

  subscribe = (listener: () => void): (() => void) => {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  };

  set(patch: Partial<PaneViewState>): void {
    const changed = (Object.keys(patch) as (keyof PaneViewState)[]).some((k) => patch[k] !== this.state[k]);
    if (!changed) return;
    this.state = { ...this.state, ...patch };
    for (const listener of [...this.listeners]) listener();
  }
}

// One timer slot: starting it again replaces the pending run.
export class TimerSlot {
  private timer: ReturnType<typeof setTimeout> | undefined;

  start(ms: number, run: () => void): void {
    this.cancel();
    this.timer = setTimeout(() => {
      this.timer = undefined;
      run();
    }, ms);
  }

  cancel(): void {
    if (this.timer !== undefined) clearTimeout(this.timer);
    this.timer = undefined;
  }
}
