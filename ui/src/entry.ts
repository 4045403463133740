// What the page entry decides before anything mounts: the stored background to paint first,
// and which interface this window shows.

export const STORED_BACKGROUND_KEY = 'parlowen.bg';

// Paints the background the last theme stored, so that a light theme does not flash dark
// between the first paint and the theme's application. Storage that cannot be read leaves
// the document's own default.
export function paintStoredBackground(root: HTMLElement, storage: () => Storage = () => localStorage): void {
  try {
    const bg = storage().getItem(STORED_BACKGROUND_KEY);
    if (bg) root.style.background = bg;
  } catch {
    // no storage: keep the default background
  }
}

// The server id of a file manager window, or null for the main window. An empty `sftp`
// parameter counts as none.
export function sftpServerId(search: string): string | null {
  const id = new URLSearchParams(search).get('sftp');
  return id ? id : null;
}
