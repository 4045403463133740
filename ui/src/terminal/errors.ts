// Reading the back end's connect failures: the machine-readable heads of a changed host key
// and of a failed jump leg, and whether a password must be asked for before connecting.
import type { Server } from '../store/records';

export const errorText = (e: unknown): string =>
  typeof e === 'string' ? e : e instanceof Error ? e.message : String(e);

export type ConnectFailure =
  | { kind: 'hostKey'; host: string; port: number; offered: string }
  | {
      kind: 'other';
      // What the user is shown: a jump leg's failure without the jump server's id.
      shown: string;
      // The jump server a failure came from, when the text names one.
      jumpId: string | null;
      passwordRefused: boolean;
    };

export function classifyConnectError(text: string): ConnectFailure {
  const key = /HOST_KEY_CHANGED:([^:]+):(\d+)(?::([^\r\n]*))?/.exec(text);
  if (key) return { kind: 'hostKey', host: key[1], port: Number(key[2]), offered: (key[3] ?? '').trim() };
  const jump = /^JUMP_FAIL:([^:]+):([\s\S]*)$/.exec(text);
  return {
    kind: 'other',
    shown: jump ? jump[2] : text,
    jumpId: jump ? jump[1] : null,
    passwordRefused: text.includes('authentication failed (password)'),
  };
}

export interface MissingPassword {
  server: Server;
  jump: boolean;
}

// A lookup that fails counts as a stored secret: the connect then reports what is missing.
const stored = (hasSecret: (id: string) => Promise<boolean>, id: string): Promise<boolean> =>
  hasSecret(id).then(
    (v) => v !== false,
    () => true,
  );

// The server whose password the page must ask for before connecting, if any. A given
// password stands for the pane's own server only; a jump host's must be stored, because the
// back end connects every jump host with its saved record and stored secret.
export async function findMissingPassword(
  server: Server,
  password: string | undefined,
  servers: readonly Server[],
  hasSecret: (id: string) => Promise<boolean>,
): Promise<MissingPassword | null> {
  if (server.auth === 'password' && password === undefined && !(await stored(hasSecret, server.id))) {
    return { server, jump: false };
  }
  const visited = new Set<string>();
  let id = server.jump ?? null;
  while (id && !visited.has(id)) {
    visited.add(id);
    const entry = servers.find((s) => s.id === id);
    if (!entry) break;
    if (entry.auth === 'password' && !(await stored(hasSecret, entry.id))) return { server: entry, jump: true };
    id = entry.jump ?? null;
  }
  return null;
}
