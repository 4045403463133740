// What the server list shows, worked out from the store: which entries match the search, how
// they fall into groups, what each row says, and each entry's connection state. Pure, so the
// list can recompute only when its inputs change.
import { allPanes, type Tab } from '../layout/tree';
import { readStored, writeStored, type StorageFn } from '../lib/storage';
import { COLLAPSED_FOLDERS_KEY, folderOf } from '../store/createAppStore';
import type { Server } from '../model/records';

export type EntryState = 'connected' | 'connecting' | 'idle';

export const STATE_GLYPH: Readonly<Record<EntryState, string>> = { connected: '●', connecting: '◍', idle: '○' };

export const displayName = (e: Server): string => e.name || e.host || e.path || '';

export const secondLine = (e: Server): string =>
  e.kind === 'local' ? (e.path ?? '') : `${e.user ?? ''}@${e.host ?? ''}:${e.port ?? 22}`;

export const normalizeQuery = (search: string): string => search.trim().toLowerCase();

// The entries that reach their host through `id`: deleting it leaves them unable to connect.
export const jumpUsers = (servers: readonly Server[], id: string): Server[] =>
  servers.filter((e) => e.id !== id && e.jump === id);

export function matchesQuery(e: Server, query: string): boolean {
  if (!query) return true;
  const has = (text: string | null | undefined) => (text ?? '').toLowerCase().includes(query);
  return has(e.name) || has(e.host) || has(e.path) || (e.tags ?? []).some(has);
}

export interface ListGroup {
  name: string;
  entries: Server[];
}

export interface ListModel {
  matching: Server[];
  ungrouped: Server[];
  groups: ListGroup[];
}

// Without a search every saved group shows, empty ones too; with one, only groups that hold a
// match. Names that entries use but the saved list lacks follow, in order of first use.
export function buildList(servers: readonly Server[], folders: readonly string[], query: string): ListModel {
  const matching = servers.filter((e) => matchesQuery(e, query));
  const names = [...folders];
  for (const e of matching) {
    const f = folderOf(e);
    if (f !== null && !names.includes(f)) names.push(f);
  }
  const groups = names
    .map((name) => ({ name, entries: matching.filter((e) => folderOf(e) === name) }))
    .filter((g) => !query || g.entries.length > 0);
  return { matching, ungrouped: matching.filter((e) => folderOf(e) === null), groups };
}

// One string for every pane of a saved or quick entry, so that the list redraws only when a
// state it shows changes, not on output or attention.
export function paneStateKey(tabs: readonly Tab[]): string {
  let key = '';
  for (const tab of tabs) {
    for (const p of allPanes(tab.layout)) if (p.serverId) key += `${p.serverId}|${p.status};`;
  }
  return key;
}

export function entryStates(key: string): Map<string, EntryState> {
  const states = new Map<string, EntryState>();
  for (const part of key.split(';')) {
    const bar = part.lastIndexOf('|');
    if (bar < 0) continue;
    const id = part.slice(0, bar);
    const status = part.slice(bar + 1);
    if (status === 'connected') states.set(id, 'connected');
    else if (status === 'connecting' && states.get(id) !== 'connected') states.set(id, 'connecting');
  }
  return states;
}

export function connectedKey(tabs: readonly Tab[]): string {
  const ids = new Set<string>();
  for (const tab of tabs) {
    for (const p of allPanes(tab.layout)) if (p.serverId && p.status === 'connected') ids.add(p.serverId);
  }
  return [...ids].sort().join('|');
}

// The name a duplicate starts from, before the copy suffix.
export function duplicateBaseName(e: Server): string {
  if (e.name || e.host) return displayName(e);
  const stripped = (e.path ?? '').replace(/[\\/]+$/, '');
  return stripped.split(/[\\/]/).pop() ?? '';
}

export function loadCollapsed(storage: StorageFn): Set<string> {
  try {
    const list: unknown = JSON.parse(readStored(COLLAPSED_FOLDERS_KEY, storage) ?? '[]');
    return new Set(Array.isArray(list) ? list.filter((n): n is string => typeof n === 'string') : []);
  } catch {
    return new Set();
  }
}

export function saveCollapsed(storage: StorageFn, names: ReadonlySet<string>): void {
  // Not remembered when refused; the panel's own set stands.
  writeStored(COLLAPSED_FOLDERS_KEY, JSON.stringify([...names]), storage);
}
