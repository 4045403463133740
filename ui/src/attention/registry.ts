// Page-wide registries of the living panes' attention: their detection snapshots (copied by
// the command palette for tuning) and their activity hooks (reached by session id when text is
// sent to a session from outside the pane).

export interface AgentLogSnapshot {
  buf: string;
  state: string;
  reason: string;
}

const logSources = new Map<string, () => AgentLogSnapshot>();

export function registerAgentLog(paneId: string, source: () => AgentLogSnapshot): void {
  logSources.set(paneId, source);
}

export function unregisterAgentLog(paneId: string): void {
  logSources.delete(paneId);
}

export function readAgentLog(paneId: string): AgentLogSnapshot | null {
  const source = logSources.get(paneId);
  if (!source) return null;
  try {
    return source();
  } catch {
    return null;
  }
}

export interface ActivityTarget {
  sessionId(): string | null | undefined;
  noteActivity(): void;
}

export const activityTargets = new Map<string, ActivityTarget>();
