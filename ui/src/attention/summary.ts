// Summaries of the attention states over the panes of all tabs: the taskbar count, the
// status-bar chip and badge, and a tab's dot. Pure functions over the store's records.
import { allPanes, type AgentState, type Pane, type Tab } from '../layout/tree';
import type { Settings } from '../model/records';

const needsUser = (state: AgentState | undefined): boolean => state === 'waiting' || state === 'stalled';

// Independent of notifications being on and of the window's focus: the dot marks waiting panes
// whether or not anything else told the user.
export function taskbarCount(tabs: readonly Tab[], settings: Partial<Settings> | null): number {
  if (settings?.agentDetect === false) return 0;
  const agentsOnly = settings?.notifyAgentsOnly ?? true;
  let count = 0;
  for (const tab of tabs) {
    for (const pane of allPanes(tab.layout)) {
      if (pane.status === 'connected' && needsUser(pane.agentState) && (!agentsOnly || pane.sawAgent)) count++;
    }
  }
  return count;
}

export interface AgentChipCounts {
  waiting: number;
  working: number;
  // Whether the chip is shown at all.
  visible: boolean;
}

export function agentChipCounts(tabs: readonly Tab[], settings: Partial<Settings> | null): AgentChipCounts {
  let waiting = 0;
  let working = 0;
  for (const tab of tabs) {
    for (const pane of allPanes(tab.layout)) {
      if (pane.status !== 'connected') continue;
      if (needsUser(pane.agentState)) waiting++;
      else if (pane.agentState === 'working') working++;
    }
  }
  const visible = (settings?.agentDetect ?? true) && waiting + working > 0;
  return { waiting, working, visible };
}

// The attention state the active pane's badge shows, or null when the badge shows the
// connection status instead.
export function activeAgentBadge(pane: Pane | undefined): Exclude<AgentState, 'idle'> | null {
  if (!pane || pane.status !== 'connected' || !pane.agentState || pane.agentState === 'idle') return null;
  return pane.agentState;
}

export function tabAgentSummary(tab: Tab): AgentState {
  const states = allPanes(tab.layout).map((p) => p.agentState);
  if (states.includes('stalled')) return 'stalled';
  if (states.includes('waiting')) return 'waiting';
  if (states.includes('working')) return 'working';
  return 'idle';
}
