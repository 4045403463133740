// What a pane sends to open its session: the SSH connect parameters built from a server
// record, or the local-shell parameters built from the pane and the settings.
import type { Pane } from '../layout/tree';
import type { Server } from '../model/records';
import type { ApprovedHostKey, ConnectParams, LocalParams } from '../model/session';

const nonEmpty = (v: string | null | undefined): string | null => (v ? v : null);

// Key order is the order the back end documents; absent optionals are left out, never sent
// as null, so that the back end applies its own defaults (stored secret, no jump host).
// A passphrase is never sent: the back end reads it from the credential store.
// `approved`: the key the user re-trusted after a changed-key warning; the host and port that
// warning named (the target or one of its jump hosts) may then pin that key and no other, while
// the other legs keep to their own pins.
export function sshConnectParams(
  server: Server,
  password: string | undefined,
  cols: number,
  rows: number,
  approved?: ApprovedHostKey,
): ConnectParams {
  const params: ConnectParams = {
    host: server.host ?? '',
    port: server.port ?? 22,
    user: server.user ?? '',
    auth: server.auth ?? 'key',
    serverId: server.id,
  };
  if (password !== undefined) params.password = password;
  if (server.keyRef) params.keyPath = server.keyRef;
  params.term = server.term || 'xterm-256color';
  params.cols = cols;
  params.rows = rows;
  params.startup = nonEmpty(server.startup);
  params.cwd = nonEmpty(server.cwd);
  if (server.applyQuorPreset !== undefined) params.applyQuorPreset = server.applyQuorPreset;
  if (server.jump) params.jumpServerId = server.jump;
  params.forwards = server.forwards ?? [];
  if (approved) {
    params.hostKeyFingerprint = approved.fingerprint;
    params.hostKeyHost = approved.host;
    params.hostKeyPort = approved.port;
  }
  return params;
}

export function localConnectParams(
  pane: Pick<Pane, 'launchStartup' | 'launchCwd'>,
  defaultShell: string | undefined,
  cols: number,
  rows: number,
): LocalParams {
  return {
    cols,
    rows,
    startup: nonEmpty(pane.launchStartup),
    shell: nonEmpty(defaultShell),
    cwd: nonEmpty(pane.launchCwd),
  };
}

// The record an SSH pane connects with: the saved server, else the quick-connect entry the
// pane was opened with.
export function paneServer(pane: Pick<Pane, 'serverId' | 'adhoc'>, servers: readonly Server[]): Server | undefined {
  const saved = pane.serverId === undefined ? undefined : servers.find((s) => s.id === pane.serverId);
  return saved ?? pane.adhoc;
}
