// The saved form of the open tabs under `parlowen.tabs`: titles and layouts, with the panes
// reduced to what is needed to open them again. Page-made ids are never saved.
import type { LayoutNode, SplitDir, Tab } from '../layout/tree';
import { readStored, writeStored, type StorageFn } from '../lib/storage';

export const TABS_KEY = 'parlowen.tabs';

export interface SavedLeaf {
  type: 'pane';
  kind: string;
  serverId?: string;
  cwd?: string;
  startup?: string;
}

export interface SavedSplit {
  type: 'split';
  dir: SplitDir;
  ratio: number;
  a: SavedLayoutNode;
  b: SavedLayoutNode;
}

export type SavedLayoutNode = SavedLeaf | SavedSplit;

// Tabs saved by older versions held one pane, described at the top level.
export interface OldSavedTab {
  title: string;
  kind: string;
  serverId?: string;
  cwd?: string;
}

export type SavedTab = { title: string; layout: SavedLayoutNode } | OldSavedTab;

// A folder's own name, for tab titles.
export function folderLabel(path: string): string {
  const stripped = path.replace(/[/\\]+$/, '');
  const cut = Math.max(stripped.lastIndexOf('/'), stripped.lastIndexOf('\\'));
  return stripped.slice(cut + 1) || stripped;
}

export function toSavedLayout(node: LayoutNode): SavedLayoutNode {
  if (node.type === 'split') {
    return { type: 'split', dir: node.dir, ratio: node.ratio, a: toSavedLayout(node.a), b: toSavedLayout(node.b) };
  }
  const p = node.pane;
  // JSON leaves out the undefined members.
  return { type: 'pane', kind: p.kind, serverId: p.serverId, cwd: p.cwd ?? p.launchCwd, startup: p.launchStartup };
}

// Writes the tabs unless they would give the text this page wrote last; changes that leave
// the saved form alone (a pane's status, size or attention) therefore write nothing.
export function createTabPersistence(storage: StorageFn) {
  let lastWritten = '';
  return function persistTabs(tabs: Tab[]): void {
    const text = JSON.stringify(tabs.map((t) => ({ title: t.title, layout: toSavedLayout(t.layout) })));
    if (text === lastWritten) return;
    // Storage full or refused: the tabs simply are not remembered, and the next change tries again.
    if (writeStored(TABS_KEY, text, storage)) lastWritten = text;
  };
}

// ---- Reading ------------------------------------------------------------------------------
// Stored text may come from an older version or have been damaged; anything that does not
// have the expected shape is left out rather than trusted.

const isObject = (v: unknown): v is Record<string, unknown> => typeof v === 'object' && v !== null && !Array.isArray(v);
// A text member that may be missing; null counts as missing. `false` marks a wrong type.
const optText = (v: unknown): string | undefined | false =>
  v === undefined || v === null ? undefined : typeof v === 'string' ? v : false;

function readNode(v: unknown): SavedLayoutNode | null {
  if (!isObject(v)) return null;
  if (v.type === 'pane') {
    const [serverId, cwd, startup] = [optText(v.serverId), optText(v.cwd), optText(v.startup)];
    if (typeof v.kind !== 'string' || serverId === false || cwd === false || startup === false) return null;
    return { type: 'pane', kind: v.kind, serverId, cwd, startup };
  }
  if (v.type === 'split') {
    const { dir, ratio } = v;
    if ((dir !== 'row' && dir !== 'col') || typeof ratio !== 'number' || !Number.isFinite(ratio)) return null;
    const a = readNode(v.a);
    const b = readNode(v.b);
    if (a && b) return { type: 'split', dir, ratio, a, b };
    return a ?? b;
  }
  return null;
}

function readTab(v: unknown): SavedTab | null {
  if (!isObject(v)) return null;
  const title = v.title ?? '';
  if (typeof title !== 'string') return null;
  if ('layout' in v) {
    const layout = readNode(v.layout);
    return layout ? { title, layout } : null;
  }
  const [serverId, cwd] = [optText(v.serverId), optText(v.cwd)];
  if (typeof v.kind !== 'string' || serverId === false || cwd === false) return null;
  return { title, kind: v.kind, serverId, cwd };
}

// Absent, unreadable or damaged storage gives no tabs; a damaged tab is left out alone.
export function loadSavedTabs(storage: StorageFn): SavedTab[] {
  const text = readStored(TABS_KEY, storage);
  if (text === null) return [];
  let parsed: unknown;
  try {
    parsed = JSON.parse(text);
  } catch {
    return [];
  }
  if (!Array.isArray(parsed)) return [];
  return parsed.map(readTab).filter((t): t is SavedTab => t !== null);
}
