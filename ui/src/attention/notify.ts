// Desktop notifications for panes that need the user: at most one per key every 10 s, and
// permission asked at most once per page life (a refusal is final until the page reloads).
import { notification, type NotificationPermission } from '../bridge/host';
import { ATTENTION } from './detect';

export interface NotifierDeps {
  now(): number;
  // The web view's own permission; undefined where the page has no Notification API.
  webPermission(): NotificationPermission | undefined;
  hostPermission(): Promise<NotificationPermission>;
  requestPermission(): Promise<NotificationPermission>;
  show(title: string, body: string): Promise<void>;
}

export function createNotifier(deps: NotifierDeps) {
  const lastShown = new Map<string, number>();
  let permission: Promise<boolean> | null = null;

  async function askPermission(): Promise<boolean> {
    try {
      const web = deps.webPermission() ?? 'default';
      let granted = web === 'granted';
      if (web === 'default') granted = (await deps.hostPermission()) === 'granted';
      if (!granted) granted = (await deps.requestPermission()) === 'granted';
      return granted;
    } catch {
      return false;
    }
  }

  // Concurrent first callers share one question.
  function ensureNotifyPermission(): Promise<boolean> {
    permission ??= askPermission();
    return permission;
  }

  async function notifyDesktop(title: string, body: string, key: string): Promise<void> {
    const now = deps.now();
    const last = lastShown.get(key);
    if (last !== undefined && now - last < ATTENTION.notifyMinGapMs) return;
    lastShown.set(key, now);
    if (!(await ensureNotifyPermission())) return;
    await deps.show(title, body).catch(() => {});
  }

  return { notifyDesktop, ensureNotifyPermission };
}

const pageNotifier = createNotifier({
  now: () => Date.now(),
  webPermission: () =>
    typeof Notification === 'undefined' ? undefined : (Notification.permission as NotificationPermission),
  hostPermission: notification.permission,
  requestPermission: notification.requestPermission,
  show: (title, body) => notification.notify(title, body),
});

export const { notifyDesktop, ensureNotifyPermission } = pageNotifier;
