// Reading the back end's connect failures: the machine-readable heads of a changed host key
// and of a failed jump leg, and whether a password must be asked for before connecting.
import type { Server } from '../model/records';

export type ConnectFailure =
  | {
      kind: 'hostKey';
      host: string;
      port: number;
      // The offered key as the text gives it: its algorithm, a space and its fingerprint.
      offered: string;
      // The offered key's "SHA256:…" fingerprint, the one key a re-trust may pin; null when the
      // text names none.
      fingerprint: string | null;
    }
  | {
      kind: 'other';
      // What the user is shown: a jump leg's failure without the jump server's id.
      shown: string;
      // The jump server a failure came from, when the text names one.
      jumpId: string | null;
      // The server refused the sign-in: retrying cannot help.
      authRefused: boolean;
      // It refused the password: the page asks for it again.
      passwordRefused: boolean;
    };

// The head counts only where the back end puts it: at the very start, or right after a jump
// leg's "JUMP_FAIL:{id}:{user}@{host}: " (no blanks in user@host). Anywhere else it may be text
// that a server supplied, such as a disconnect message, which must never get the user to forget
// a pin. The host is everything up to the last ":port" of the line, so that an IPv6 address
// keeps its colons; the offered key is the rest of the line.
const HOST_KEY_HEAD = /^(?:JUMP_FAIL:[^:\s]+:[^\s]*: )?HOST_KEY_CHANGED:([^\r\n]+):(\d+)(?::([^\r\n]*))?(?:[\r\n]|$)/;

// A refused sign-in is read at the same place only, for the same reason: the back end puts a
// server's words (a disconnect message, libssh's error) only behind a head of its own ("connect
// failed: ", "auth error: ", "… the server closed the connection: "), so a server cannot make
// the page ask for a password by saying "authentication failed (password)".
const AUTH_HEAD = /^(?:JUMP_FAIL:[^:\s]+:[^\s]*: )?authentication failed(?<password> \(password\))?/;

export function classifyConnectError(text: string): ConnectFailure {
  const key = HOST_KEY_HEAD.exec(text);
  if (key) {
    const offered = (key[3] ?? '').trim();
    const fingerprint = /(?:^|\s)(SHA256:\S+)$/.exec(offered)?.[1] ?? null;
    return { kind: 'hostKey', host: key[1], port: Number(key[2]), offered, fingerprint };
  }
  const jump = /^JUMP_FAIL:([^:]+):([\s\S]*)$/.exec(text);
  const auth = AUTH_HEAD.exec(text);
  return {
    kind: 'other',
    shown: jump ? jump[2] : text,
    jumpId: jump ? jump[1] : null,
    authRefused: auth !== null,
    passwordRefused: auth?.groups?.password !== undefined,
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
