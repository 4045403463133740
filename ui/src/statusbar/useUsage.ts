// The status bar's usage state: this PC's totals and the connected servers' rows, fetched by
// the two polls for as long as the bar is mounted.
import { useEffect, useState } from 'react';
import { backend } from '../bridge/backend';
import { appStore } from '../store/appStore';
import { startUsagePolls, type UsageRow, type UsageTotals } from './usage';

export function useUsage(): { local: UsageTotals | null; remote: UsageRow[] } {
  const [local, setLocal] = useState<UsageTotals | null>(null);
  const [remote, setRemote] = useState<UsageRow[]>([]);
  useEffect(
    () =>
      startUsagePolls({
        usageToday: () => backend.usageToday(),
        usageRemote: (id) => backend.usageRemote(id),
        view: () => {
          const s = appStore.getState();
          return { tabs: s.tabs, servers: s.servers, remoteUsage: s.settings?.remoteUsage ?? true };
        },
        setLocal,
        setRemote,
        setTimeout: (fn, ms) => window.setTimeout(fn, ms),
        setInterval: (fn, ms) => window.setInterval(fn, ms),
        clear: (h) => {
          window.clearTimeout(h as number);
          window.clearInterval(h as number);
        },
      }),
    [],
  );
  return { local, remote };
}
