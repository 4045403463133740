// The host's own operations (window, dialogs, clipboard, notifications, opener, the colours of
// the host's popups) and the events the host itself sends, as typed calls. Application commands
// live in backend.ts.
import { compact, invoke, listen, type Unlisten } from './transport';

export const appVersion = (): Promise<string> => invoke('plugin:app|version', {}) as Promise<string>;

export const appWindow = {
  setTitle: (title: string): Promise<void> =>
    invoke('plugin:window|set_title', { title }) as Promise<void>,
  destroy: (): Promise<void> => invoke('plugin:window|destroy', {}) as Promise<void>,
  // While a handler is installed the host does not close the window on the user's request;
  // the handler decides (and calls destroy() to close). The returned function restores the
  // host's own closing.
  async onCloseRequested(handler: () => void): Promise<Unlisten> {
    const unlisten = await listen('window-close-requested', () => handler());
    try {
      await invoke('plugin:window|intercept_close', { enabled: true });
    } catch (e) {
      unlisten();
      throw e;
    }
    return () => {
      unlisten();
      invoke('plugin:window|intercept_close', { enabled: false }).catch(() => {});
    };
  },
};

export type DialogKind = 'info' | 'warning' | 'error';
export interface DialogFilter {
  name: string;
  extensions: string[];
}

export const dialog = {
  message: (message: string, opts: { title?: string; kind?: DialogKind } = {}): Promise<void> =>
    invoke('plugin:dialog|message', compact({ ...opts, message })) as Promise<void>,
  confirm: (
    message: string,
    opts: { title?: string; kind?: DialogKind; okLabel?: string; cancelLabel?: string } = {},
  ): Promise<boolean> => invoke('plugin:dialog|confirm', compact({ ...opts, message })) as Promise<boolean>,
  open: (
    opts: {
      title?: string;
      defaultPath?: string;
      directory?: boolean;
      multiple?: boolean;
      filters?: DialogFilter[];
    } = {},
  ): Promise<string | string[] | null> =>
    invoke('plugin:dialog|open', compact(opts)) as Promise<string | string[] | null>,
  save: (opts: { title?: string; defaultPath?: string; filters?: DialogFilter[] } = {}): Promise<string | null> =>
    invoke('plugin:dialog|save', compact(opts)) as Promise<string | null>,
};

export const clipboard = {
  readText: (): Promise<string | null> => invoke('plugin:clipboard|read_text', {}) as Promise<string | null>,
  writeText: (text: string): Promise<void> => invoke('plugin:clipboard|write_text', { text }) as Promise<void>,
  // The primary selection: the text last selected anywhere on the desktop (X11's PRIMARY).
  readPrimary: (): Promise<string | null> => invoke('plugin:clipboard|read_primary', {}) as Promise<string | null>,
};

// Colours (#rrggbb) for what the host draws over the page itself, such as a select's list.
export interface PopupColors {
  background: string;
  text: string;
  muted: string;
  accent: string;
  onAccent: string;
  border: string;
}
export const setPopupColors = (colors: PopupColors): Promise<void> =>
  invoke('plugin:app|set_popup_colors', { ...colors }) as Promise<void>;

// While held, the window shows no tooltip of the page: a menu of the page is open. The page
// takes its own tooltips away as well; this covers the text the host was handed before.
export const setTooltipsHeld = (held: boolean): Promise<void> =>
  invoke('plugin:app|hold_tooltips', { held }) as Promise<void>;

export type NotificationPermission = 'granted' | 'denied' | 'default';

export const notification = {
  permission: (): Promise<NotificationPermission> =>
    invoke('plugin:notification|permission', {}) as Promise<NotificationPermission>,
  requestPermission: (): Promise<NotificationPermission> =>
    invoke('plugin:notification|request_permission', {}) as Promise<NotificationPermission>,
  notify: (title: string, body?: string): Promise<void> =>
    invoke('plugin:notification|notify', compact({ title, body })) as Promise<void>,
};

// The host opens only http, https, mailto and tel links; anything else is rejected there.
export const openUrl = (url: string): Promise<void> => invoke('plugin:opener|open_url', { url }) as Promise<void>;

export interface DragDropEvent {
  type: 'enter' | 'over' | 'drop' | 'leave';
  paths: string[];
  position: { x: number; y: number };
}

// Files dropped on the window arrive here with their paths, never as browser file drops.
export const onDragDrop = (handler: (event: DragDropEvent) => void): Promise<Unlisten> =>
  listen('drag-drop', (payload) => handler(payload as DragDropEvent));
