// What the page entry decides before anything mounts: the stored background to paint first,
// and which interface this window shows.

import { pageStorage, readStored, type StorageFn } from './lib/storage';
import { STORED_BACKGROUND_KEY } from './themes';

// Paints the background the last theme stored, so that a light theme does not flash dark
// between the first paint and the theme's application. Storage that cannot be read leaves
// the document's own default.
export function paintStoredBackground(root: HTMLElement, storage: StorageFn = pageStorage): void {
  const bg = readStored(STORED_BACKGROUND_KEY, storage);
  if (bg) root.style.background = bg;
}

// The server id of a file manager window, or null for the main window. An empty `sftp`
// parameter counts as none.
export function sftpServerId(search: string): string | null {
  const id = new URLSearchParams(search).get('sftp');
  return id ? id : null;
}
