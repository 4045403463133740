// What a pane sends to open its session. Absent optionals are left out rather than sent as
// null, so that the back end applies its own defaults (stored secret, no jump host).
import type { AuthKind, Forward } from './records';

export interface ConnectParams {
  host: string;
  port: number;
  user: string;
  auth: AuthKind;
  serverId: string;
  password?: string;
  keyPath?: string;
  term?: string;
  cols?: number;
  rows?: number;
  startup?: string | null;
  cwd?: string | null;
  applyQuorPreset?: boolean;
  jumpServerId?: string;
  forwards?: Forward[];
  // The key the user re-trusted after a changed-key warning, and the host and port that the
  // warning named: a jump host's or the target's.
  hostKeyFingerprint?: string;
  hostKeyHost?: string;
  hostKeyPort?: number;
}

// A key the user re-trusted: the fingerprint and the host and port of the warning.
export interface ApprovedHostKey {
  host: string;
  port: number;
  fingerprint: string;
}

export interface LocalParams {
  cols: number;
  rows: number;
  startup: string | null;
  shell: string | null;
  cwd: string | null;
}
