// Text the page types into a session for the user outside the emulator: the paths of
// uploaded images. It goes through the attention layer's sender, so the receiving pane counts
// the typing as the user's answer.
import { sendAsUser } from '../attention';
import type { Pane } from '../layout/tree';

// Anything but letters, digits and ._/- could mean something to a POSIX shell (white space,
// quotes, $, globs, ;), so such a path goes in single quotes, where nothing is special, and
// each ' inside is closed, escaped and reopened.
export function quotePathForShell(path: string): string {
  if (/^[A-Za-z0-9._/-]+$/.test(path)) return path;
  return `'${path.replace(/'/g, `'\\''`)}'`;
}

// Types an uploaded file's path at the cursor, followed by one space; a failed send is ignored.
export function typePastedPath(sessionId: string, path: string): void {
  sendAsUser([sessionId], `${quotePathForShell(path)} `);
}

// The session a drop or an image pick may type into: only a connected pane's. A pane whose
// session ended keeps its last id, and typing there would report a success nobody sees.
export function liveSessionId(pane: Pick<Pane, 'status' | 'sessionId'> | undefined): string | null {
  return pane?.status === 'connected' && pane.sessionId ? pane.sessionId : null;
}
