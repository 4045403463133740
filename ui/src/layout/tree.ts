// The main window's terminal layout: tabs holding a tree of splits whose leaves are terminal
// panes, and the pure functions the store changes them with. Every function returns a new
// tree and shares the subtrees it did not touch, so that components see changes as new values.
// These records are never stored or sent as they are; the saved form lives in the store.
import type { Server } from '../model/records';

export type PaneKind = 'ssh' | 'local';
export type PaneStatus = 'connecting' | 'connected' | 'closed' | 'error';
export type AgentState = 'working' | 'waiting' | 'stalled' | 'idle';
export type SplitDir = 'row' | 'col';

export interface Pane {
  id: string;
  kind: PaneKind;
  serverId?: string;
  host?: string;
  user?: string;
  title: string;
  status: PaneStatus;
  sessionId?: string;
  cols?: number;
  rows?: number;
  cwd?: string;
  launchCwd?: string;
  launchStartup?: string;
  adhoc?: Server;
  password?: string;
  agentState?: AgentState;
  sawAgent?: boolean;
  error?: string;
}

export interface LeafNode {
  type: 'pane';
  pane: Pane;
}

export interface SplitNode {
  type: 'split';
  id: string;
  dir: SplitDir;
  ratio: number;
  a: LayoutNode;
  b: LayoutNode;
}

export type LayoutNode = LeafNode | SplitNode;

export interface Tab {
  id: string;
  title: string;
  layout: LayoutNode;
  activePaneId: string;
}

// Ids live for one page load only; the counters start afresh with every load.
let tabCounter = 0;
let paneCounter = 0;
let splitCounter = 0;
export const newTabId = (): string => `tab-${++tabCounter}`;
export const newPaneId = (): string => `pane-${++paneCounter}`;
export const newSplitId = (): string => `split-${++splitCounter}`;

export const leaf = (pane: Pane): LeafNode => ({ type: 'pane', pane });

export function allPanes(tree: LayoutNode): Pane[] {
  const out: Pane[] = [];
  const walk = (node: LayoutNode): void => {
    if (node.type === 'pane') out.push(node.pane);
    else {
      walk(node.a);
      walk(node.b);
    }
  };
  walk(tree);
  return out;
}

export function firstPane(tree: LayoutNode): Pane {
  let node = tree;
  while (node.type === 'split') node = node.a;
  return node.pane;
}

export function findPane(tree: LayoutNode, paneId: string): Pane | undefined {
  return allPanes(tree).find((p) => p.id === paneId);
}

// Replaces the leaf of `paneId` by what `edit` makes of it; the same tree when nothing changed.
function mapLeaf(tree: LayoutNode, paneId: string, edit: (node: LeafNode) => LayoutNode | null): LayoutNode | null {
  if (tree.type === 'pane') return tree.pane.id === paneId ? edit(tree) : tree;
  const a = mapLeaf(tree.a, paneId, edit);
  const b = mapLeaf(tree.b, paneId, edit);
  if (a === tree.a && b === tree.b) return tree;
  if (a === null) return b;
  if (b === null) return a;
  return { ...tree, a, b };
}

export function patchPane(tree: LayoutNode, paneId: string, patch: Partial<Pane>): LayoutNode {
  return mapLeaf(tree, paneId, (node) => leaf({ ...node.pane, ...patch, id: node.pane.id })) ?? tree;
}

export function splitPane(tree: LayoutNode, paneId: string, pane: Pane, dir: SplitDir, splitId: string): LayoutNode {
  return mapLeaf(tree, paneId, (node) => ({ type: 'split', id: splitId, dir, ratio: 0.5, a: node, b: leaf(pane) })) ?? tree;
}

// Null when the removed leaf was the whole tree.
export function removePane(tree: LayoutNode, paneId: string): LayoutNode | null {
  return mapLeaf(tree, paneId, () => null);
}

export const clamp = (v: number, lo: number, hi: number): number => Math.min(hi, Math.max(lo, v));

export function withClampedRatio(tree: LayoutNode, splitId: string, ratio: number): LayoutNode {
  if (tree.type === 'pane') return tree;
  if (tree.id === splitId) return { ...tree, ratio: clamp(ratio, 0.1, 0.9) };
  const a = withClampedRatio(tree.a, splitId, ratio);
  const b = withClampedRatio(tree.b, splitId, ratio);
  return a === tree.a && b === tree.b ? tree : { ...tree, a, b };
}

export function newSshPane(entry: Server): Pane {
  const pane: Pane = {
    id: newPaneId(),
    kind: 'ssh',
    serverId: entry.id,
    title: entry.name || entry.host || '',
    status: 'connecting',
  };
  if (entry.host !== undefined) pane.host = entry.host;
  if (entry.user !== undefined) pane.user = entry.user;
  return pane;
}

export interface LocalPaneOptions {
  cwd?: string;
  startup?: string;
  serverId?: string;
}

export function newLocalPane(title: string, opts: LocalPaneOptions = {}): Pane {
  const pane: Pane = { id: newPaneId(), kind: 'local', title, status: 'connecting' };
  if (opts.serverId !== undefined) pane.serverId = opts.serverId;
  if (opts.cwd !== undefined) pane.launchCwd = opts.cwd;
  if (opts.startup !== undefined) pane.launchStartup = opts.startup;
  return pane;
}

// ---- Drawing ------------------------------------------------------------------------------

export interface Rect {
  left: number;
  top: number;
  width: number;
  height: number;
}

export interface PaneBox {
  pane: Pane;
  rect: Rect;
}

export interface Divider {
  splitId: string;
  dir: SplitDir;
  ratio: number;
  container: Rect;
  rect: Rect;
}

export interface Layout {
  panes: PaneBox[];
  dividers: Divider[];
}

// Percent of a container's extent that each side of a split line gives up.
const GUTTER = 0.35;
const FULL: Rect = { left: 0, top: 0, width: 100, height: 100 };

// Rects are in percent of the tab's pane area. Dividers come innermost first.
export function computeLayout(tree: LayoutNode, rect: Rect = FULL): Layout {
  const out: Layout = { panes: [], dividers: [] };
  const walk = (node: LayoutNode, r: Rect): void => {
    if (node.type === 'pane') {
      out.panes.push({ pane: node.pane, rect: r });
      return;
    }
    // Ratios saved by older versions may lie outside what a drag allows; draw them sanely.
    const l = clamp(node.ratio, 0.05, 0.95);
    if (node.dir === 'row') {
      const c = r.width * l;
      const g = (r.width * GUTTER) / 100;
      walk(node.a, { left: r.left, top: r.top, width: c - g, height: r.height });
      walk(node.b, { left: r.left + c + g, top: r.top, width: r.width * (1 - l) - g, height: r.height });
      out.dividers.push(divider(node, r, { left: r.left + c, top: r.top, width: 0, height: r.height }));
    } else {
      const c = r.height * l;
      const g = (r.height * GUTTER) / 100;
      walk(node.a, { left: r.left, top: r.top, width: r.width, height: c - g });
      walk(node.b, { left: r.left, top: r.top + c + g, width: r.width, height: r.height * (1 - l) - g });
      out.dividers.push(divider(node, r, { left: r.left, top: r.top + c, width: r.width, height: 0 }));
    }
  };
  walk(tree, rect);
  return out;
}

const divider = (node: SplitNode, container: Rect, rect: Rect): Divider => ({
  splitId: node.id,
  dir: node.dir,
  ratio: node.ratio,
  container,
  rect,
});
