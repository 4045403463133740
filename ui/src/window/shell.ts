// The main window's rules that need no screen: its title, whether a close request waits for
// the user, the ratio a divider drag gives and the start-up chain.
import type { Rect, SplitDir, Tab } from '../layout/tree';
import { clamp } from '../layout/tree';
import type { Settings } from '../model/records';

export const APP_NAME = 'Parlowen';

export function windowTitle(tabs: readonly Tab[], activeTabId: string | null): string {
  const tab = tabs.find((t) => t.id === activeTabId);
  return tab ? `${tab.title} — ${APP_NAME}` : APP_NAME;
}

// The close is held back for the user only while sessions are connected and the setting asks
// for it (settings not loaded, or without the key, count as asking).
export function holdsClose(connected: number, settings: Partial<Settings> | null): boolean {
  return connected > 0 && (settings?.confirmQuit ?? true);
}

// The split ratio for a pointer at `pos` (percent of the panes area along the split's axis),
// or null when the container has no extent to divide.
export function dividerRatio(dir: SplitDir, pos: number, container: Rect): number | null {
  const offset = dir === 'row' ? container.left : container.top;
  const extent = dir === 'row' ? container.width : container.height;
  if (!(extent > 0)) return null;
  return clamp((pos - offset) / extent, 0.1, 0.9);
}

export interface StartupDeps {
  loadConfig(): Promise<void>;
  restoreTabs(): Promise<void>;
  takeInitialCwd(): Promise<string | null>;
  openLocalTabInFolder(path: string): void;
  log(label: string, error: unknown): void;
}

// Each step waits for the one before; the first failure is logged and ends the chain, so a
// launch folder is never opened over a configuration that could not be read.
export async function runStartupChain(deps: StartupDeps): Promise<void> {
  try {
    await deps.loadConfig();
    await deps.restoreTabs();
    const cwd = await deps.takeInitialCwd();
    if (cwd) deps.openLocalTabInFolder(cwd);
  } catch (e) {
    deps.log('loadConfig', e);
  }
}
