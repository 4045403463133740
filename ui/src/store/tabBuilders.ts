// The tabs the store opens, built without touching the store: restoring prepares every tab
// before it opens any, and the builders are tested on their own. Each takes the saved entries
// and the tabs already open (or about to open) that its result depends on.
import {
  allPanes,
  firstPane,
  leaf,
  newLocalPane,
  newSplitId,
  newSshPane,
  newTabId,
  type LayoutNode,
  type LocalPaneOptions,
  type Tab,
} from '../layout/tree';
import type { Server } from '../model/records';
import { folderLabel, type SavedLayoutNode, type SavedTab } from './savedTabs';

const LOCAL_TITLE = 'Local';

const entryById = (servers: readonly Server[], id: string | undefined): Server | undefined =>
  id === undefined ? undefined : servers.find((s) => s.id === id);

export function tabOf(title: string, layout: LayoutNode): Tab {
  return { id: newTabId(), title, layout, activePaneId: firstPane(layout).id };
}

// A tab of one SSH pane. A further tab of the same entry is numbered " ·2", " ·3"…; an entry
// that is not saved (a quick connection) travels on the pane.
export function sshTab(entry: Server, password: string | undefined, openTabs: readonly Tab[], servers: readonly Server[]): Tab {
  const pane = newSshPane(entry);
  if (!servers.some((s) => s.id === entry.id)) pane.adhoc = entry;
  if (password !== undefined) pane.password = password;
  const k = openTabs.filter((t) => allPanes(t.layout).some((p) => p.serverId === entry.id)).length;
  pane.title = k === 0 ? pane.title : `${pane.title} ·${k + 1}`;
  return tabOf(pane.title, leaf(pane));
}

export function localTab(title: string | undefined, opts: LocalPaneOptions = {}): Tab {
  const pane = newLocalPane(title || LOCAL_TITLE, opts);
  return tabOf(pane.title, leaf(pane));
}

// A local shell of a saved local entry: in its folder, with its start-up command.
export function localServerTab(entry: Server): Tab {
  const opts: LocalPaneOptions = {};
  if (entry.path) opts.cwd = entry.path;
  if (entry.startup) opts.startup = entry.startup;
  if (entry.id) opts.serverId = entry.id;
  return localTab(entry.name || (entry.path ? folderLabel(entry.path) : '') || LOCAL_TITLE, opts);
}

// A saved layout again; a pane whose entry is gone is left out, and its split with it.
function restoreNode(node: SavedLayoutNode, servers: readonly Server[]): LayoutNode | null {
  if (node.type === 'split') {
    const a = restoreNode(node.a, servers);
    const b = restoreNode(node.b, servers);
    if (a && b) return { type: 'split', id: newSplitId(), dir: node.dir, ratio: node.ratio, a, b };
    return a ?? b;
  }
  const entry = entryById(servers, node.serverId);
  if (node.kind === 'ssh') return entry?.kind === 'ssh' ? leaf(newSshPane(entry)) : null;
  if (entry?.kind === 'local') {
    const cwd = node.cwd || entry.path || undefined;
    return leaf(newLocalPane(entry.name || LOCAL_TITLE, { cwd, serverId: entry.id }));
  }
  return leaf(newLocalPane(LOCAL_TITLE, node.cwd ? { cwd: node.cwd } : {}));
}

// A saved tab again, in the layout form or the older one-pane form; null when nothing of it
// can open.
export function restoreSaved(saved: SavedTab, openTabs: readonly Tab[], servers: readonly Server[]): Tab | null {
  if ('layout' in saved) {
    const tree = restoreNode(saved.layout, servers);
    return tree ? tabOf(saved.title, tree) : null;
  }
  const entry = entryById(servers, saved.serverId);
  if (saved.kind === 'ssh') {
    if (entry?.kind !== 'ssh') return null;
    const tab = sshTab(entry, undefined, openTabs, servers);
    return saved.title ? { ...tab, title: saved.title } : tab;
  }
  if (entry?.kind === 'local') {
    return localTab(entry.name || LOCAL_TITLE, { cwd: saved.cwd || entry.path || undefined, serverId: entry.id });
  }
  return localTab(saved.title, saved.cwd ? { cwd: saved.cwd } : {});
}

// The tab of a pinned key: 'local' is a plain local shell, any other key a saved entry.
export function pinnedTab(key: string, openTabs: readonly Tab[], servers: readonly Server[]): Tab | null {
  if (key === 'local') return localTab(undefined);
  const entry = entryById(servers, key);
  if (!entry) return null;
  return entry.kind === 'local' ? localServerTab(entry) : sshTab(entry, undefined, openTabs, servers);
}
