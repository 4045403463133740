// The coding agent's token usage as the status bar shows it: adding the records of this PC and
// the connected servers, the number format, and the two polls that fetch them.
import { allPanes, type Tab } from '../layout/tree';
import type { Server } from '../model/records';

export interface UsageTotals {
  input: number;
  output: number;
  cacheRead: number;
  cacheWrite: number;
  costUsd: number;
  messages: number;
  found: boolean;
}

export interface UsageRow {
  serverId: string;
  totals: UsageTotals;
}

export const USAGE_TIMING = {
  localFirstMs: 3000,
  localEveryMs: 30_000,
  remoteFirstMs: 15_000,
  remoteEveryMs: 300_000,
} as const;

export function formatTokens(count: number): string {
  if (count >= 1_000_000) return `${(count / 1_000_000).toFixed(1)}M`;
  if (count >= 1000) return `${(count / 1000).toFixed(1)}k`;
  return String(Math.round(count));
}

export const tokenTotal = (t: UsageTotals): number => t.input + t.output + t.cacheRead + t.cacheWrite;
export const dollars = (n: number): string => n.toFixed(2);

const num = (v: unknown): number => (typeof v === 'number' && Number.isFinite(v) ? v : 0);

// A reply of `usage_today` or `usage_remote` as a record with every field a number.
export function readTotals(v: unknown): UsageTotals {
  const o = (typeof v === 'object' && v !== null ? v : {}) as Record<string, unknown>;
  return {
    input: num(o.input),
    output: num(o.output),
    cacheRead: num(o.cacheRead),
    cacheWrite: num(o.cacheWrite),
    costUsd: num(o.costUsd),
    messages: num(o.messages),
    found: o.found === true,
  };
}

export function addTotals(a: UsageTotals, b: UsageTotals): UsageTotals {
  return {
    input: a.input + b.input,
    output: a.output + b.output,
    cacheRead: a.cacheRead + b.cacheRead,
    cacheWrite: a.cacheWrite + b.cacheWrite,
    costUsd: a.costUsd + b.costUsd,
    messages: a.messages + b.messages,
    found: a.found || b.found,
  };
}

export function remoteSum(rows: readonly UsageRow[]): UsageTotals | null {
  if (rows.length === 0) return null;
  return rows.map((r) => r.totals).reduce(addTotals);
}

export function combineTotals(local: UsageTotals | null, remote: UsageTotals | null): UsageTotals | null {
  if (local && remote) return { ...addTotals(local, remote), found: true };
  return local ?? remote;
}

// Whether the usage item is shown for these combined totals.
export function showsUsage(t: UsageTotals | null): t is UsageTotals {
  return t !== null && t.found && (t.costUsd > 0 || t.messages > 0);
}

// The saved servers of connected SSH panes, once each, in tab and tree order: quick
// connections are never polled (the back end knows no record for them).
export function remoteServerIds(tabs: readonly Tab[], servers: readonly Server[]): string[] {
  const saved = new Set(servers.map((s) => s.id));
  const ids: string[] = [];
  for (const tab of tabs) {
    for (const p of allPanes(tab.layout)) {
      if (p.kind === 'ssh' && p.status === 'connected' && p.serverId && saved.has(p.serverId) && !ids.includes(p.serverId)) {
        ids.push(p.serverId);
      }
    }
  }
  return ids;
}

export interface UsagePollDeps {
  usageToday(): Promise<unknown>;
  usageRemote(serverId: string): Promise<unknown>;
  view(): { tabs: readonly Tab[]; servers: readonly Server[]; remoteUsage: boolean };
  setLocal(t: UsageTotals): void;
  setRemote(rows: UsageRow[]): void;
  setTimeout(fn: () => void, ms: number): unknown;
  setInterval(fn: () => void, ms: number): unknown;
  clear(handle: unknown): void;
}

// Starts both polls; the returned function stops them, and a remote poll under way stops at
// its next step. Failed calls keep what was shown before.
export function startUsagePolls(deps: UsagePollDeps): () => void {
  let stopped = false;
  let table: UsageRow[] = [];

  const pollLocal = (): void => {
    deps.usageToday().then(
      (v) => !stopped && deps.setLocal(readTotals(v)),
      () => {},
    );
  };

  const pollRemote = async (): Promise<void> => {
    const view = deps.view();
    if (!view.remoteUsage) {
      table = [];
      deps.setRemote([]);
      return;
    }
    const ids = remoteServerIds(view.tabs, view.servers);
    table = table.filter((r) => ids.includes(r.serverId));
    for (const id of ids) {
      let reply: UsageTotals;
      try {
        reply = readTotals(await deps.usageRemote(id));
      } catch {
        if (stopped) return;
        continue;
      }
      if (stopped) return;
      if (!reply.found) continue;
      const i = table.findIndex((r) => r.serverId === id);
      table = i < 0 ? [...table, { serverId: id, totals: reply }] : table.map((r, j) => (j === i ? { serverId: id, totals: reply } : r));
    }
    deps.setRemote(table);
  };

  const handles = [
    deps.setTimeout(pollLocal, USAGE_TIMING.localFirstMs),
    deps.setInterval(pollLocal, USAGE_TIMING.localEveryMs),
    deps.setTimeout(() => void pollRemote(), USAGE_TIMING.remoteFirstMs),
    deps.setInterval(() => void pollRemote(), USAGE_TIMING.remoteEveryMs),
  ];
  return () => {
    stopped = true;
    for (const h of handles) deps.clear(h);
  };
}
