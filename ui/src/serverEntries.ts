// New saved entries and the unsaved entry of a quick connection, the colour tags an entry may
// carry, and the reading of a quick-connect target from typed text.
import type { Server } from './model/records';

export const TAG_COLORS = [
  '#ef4444',
  '#f97316',
  '#eab308',
  '#22c55e',
  '#06b6d4',
  '#3b82f6',
  '#a855f7',
  '#ec4899',
] as const;

export interface QuickTarget {
  user: string;
  host: string;
  port: number;
}

const QUICK_CONNECT = /^([^@\s]+)@([^@:\s]+)(?::(\d+))?$/;

export function parseQuickConnect(text: string): QuickTarget | null {
  const m = QUICK_CONNECT.exec(text.trim());
  if (!m) return null;
  return { user: m[1], host: m[2], port: m[3] !== undefined ? Number(m[3]) : 22 };
}

export function newServerEntry(): Server {
  return {
    id: '',
    kind: 'ssh',
    name: '',
    host: '',
    port: 22,
    user: '',
    auth: 'password',
    keyRef: '',
    jump: null,
    term: 'xterm-256color',
    startup: '',
    cwd: '',
    applyQuorPreset: true,
    tags: [],
  };
}

export function newLocalEntry(): Server {
  return {
    id: '',
    kind: 'local',
    name: '',
    path: '',
    host: '',
    port: 22,
    user: '',
    auth: 'password',
    keyRef: '',
    jump: null,
    term: 'xterm-256color',
    startup: '',
    applyQuorPreset: false,
    tags: [],
  };
}

// Numbers the quick connections of this page load, so two to the same host stay apart.
let adhocCounter = 0;

export function newAdhocEntry(target: QuickTarget): Server {
  return {
    id: `adhoc-${++adhocCounter}-${target.host}`,
    kind: 'ssh',
    name: `${target.user}@${target.host}`,
    host: target.host,
    port: target.port,
    user: target.user,
    auth: 'password',
    keyRef: '',
    jump: null,
    term: 'xterm-256color',
    startup: '',
    cwd: '',
    applyQuorPreset: true,
    tags: [],
  };
}
