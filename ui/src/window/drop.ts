// Image files dropped on the window: which paths count as images, where they go, and the
// sequence of uploads that types each returned path into the target pane's session.
import type { Pane, Tab } from '../layout/tree';
import { findPane } from '../layout/tree';
import { errorText } from '../lib/errorText';

const IMAGE_EXTENSIONS = ['png', 'jpg', 'jpeg', 'gif', 'webp', 'bmp', 'svg', 'tif', 'tiff', 'avif', 'ico'];

export function isImagePath(path: string): boolean {
  const dot = path.lastIndexOf('.');
  if (dot < 0) return false;
  return IMAGE_EXTENSIONS.includes(path.slice(dot + 1).toLowerCase());
}

// The active tab's active pane, read when the drop happens.
export function dropTargetPane(tabs: readonly Tab[], activeTabId: string | null): Pane | undefined {
  const tab = tabs.find((t) => t.id === activeTabId);
  return tab ? findPane(tab.layout, tab.activePaneId) : undefined;
}

// A message of the drop pill: its text and how long it stays (null: until the next one).
export interface DropMessage {
  text: string;
  ms: number | null;
}

export const DROP_MESSAGE_MS = 3000;
export const UPLOAD_FAILED_MS = 5000;

export interface DropDeps {
  target(): Pane | undefined;
  // The session typing may go to: only a connected pane's (see liveSessionId).
  liveSession(pane: Pane): string | null;
  upload(path: string, serverId: string | undefined): Promise<string>;
  typePath(sessionId: string, path: string): void;
  t(key: string, values?: Record<string, string | number>): string;
  show(message: DropMessage): void;
}

// Handles the paths of one "drop" event to its end. Uploads run one after another; the first
// failure ends the sequence, and what was typed before it stays typed.
export async function handleDroppedPaths(paths: readonly string[] | undefined, deps: DropDeps): Promise<void> {
  const say = (text: string, ms: number | null = DROP_MESSAGE_MS) => deps.show({ text, ms });
  if (!paths || paths.length === 0) return say(deps.t('drop.none'));
  const images = paths.filter(isImagePath);
  if (images.length === 0) return say(deps.t('drop.notImage'));
  const pane = deps.target();
  // A pane whose session has ended keeps its last id; uploading for it would claim a success
  // that no session ever sees.
  const sessionId = pane ? deps.liveSession(pane) : null;
  if (!pane || !sessionId) return say(deps.t('drop.noSession'));
  const serverId = pane.kind === 'ssh' ? pane.serverId : undefined;
  say(deps.t('paste.uploading'), null);
  for (const path of images) {
    let remote: string;
    try {
      remote = await deps.upload(path, serverId);
    } catch (e) {
      return say(deps.t('paste.failed', { err: errorText(e) }), UPLOAD_FAILED_MS);
    }
    deps.typePath(sessionId, remote);
  }
  say(deps.t('drop.done', { n: images.length }));
}
