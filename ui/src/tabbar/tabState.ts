// What a tab shows that is derived from its panes and the saved servers: the status dot (and
// which pulses the window's dots need), the accent colour, the pin key and the tooltip. Pure
// functions over the store's records.
import { tabAgentSummary } from '../attention';
import { allPanes, findPane, firstPane, type Pane, type Tab } from '../layout/tree';
import type { PulseName } from '../lib/pulse';
import type { Server } from '../model/records';

const isConnected = (tab: Tab): boolean => allPanes(tab.layout).some((p) => p.status === 'connected');
const activePane = (tab: Tab): Pane | undefined => findPane(tab.layout, tab.activePaneId);

// The strip's dot: the agent summary while any pane is connected, else the active pane's status.
export function tabDotClass(tab: Tab): string {
  if (isConnected(tab)) return `agent-${tabAgentSummary(tab)}`;
  return activePane(tab)?.status ?? 'connecting';
}

// The pulses whose marks the window shows: the tab dots of agents at work or waiting and of
// tabs that connect (the overflow list's dots are the same when connected), and the status
// bar's chip while broadcasting.
export function shownPulses(tabs: readonly Tab[], broadcast: boolean): PulseName[] {
  const dots = new Set(tabs.map(tabDotClass));
  const shown: PulseName[] = [];
  if (dots.has('agent-working')) shown.push('working');
  if (dots.has('agent-waiting')) shown.push('waiting');
  if (dots.has('connecting')) shown.push('connecting');
  if (broadcast) shown.push('broadcast');
  return shown;
}

// The overflow list's dot: the agent summary while connected, else "closed".
export function listDotClass(tab: Tab): string {
  return isConnected(tab) ? `agent-${tabAgentSummary(tab)}` : 'closed';
}

export function tabAccentColor(tab: Tab, servers: readonly Server[]): string | null {
  const id = activePane(tab)?.serverId ?? firstPane(tab.layout).serverId;
  if (id === undefined) return null;
  return servers.find((s) => s.id === id)?.color ?? null;
}

// The key under which the setting `pinnedServers` remembers the tab: "local" for a local tab,
// a saved server's id for an SSH tab; none for a quick connection.
export function tabPinKey(tab: Tab, servers: readonly Server[]): string | null {
  const pane = firstPane(tab.layout);
  if (pane.kind === 'local') return 'local';
  if (pane.serverId !== undefined && servers.some((s) => s.id === pane.serverId)) return pane.serverId;
  return null;
}

export function tabTooltip(tab: Tab): string {
  const cwd = activePane(tab)?.cwd;
  return cwd ? `${tab.title} — ${cwd}` : tab.title;
}

export function activePaneKind(tab: Tab): Pane['kind'] {
  return activePane(tab)?.kind ?? 'local';
}
