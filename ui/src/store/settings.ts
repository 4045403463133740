// The settings the page works with before a configuration has been loaded.
import { DEFAULT_WORD_SEPARATOR } from '../bridge/backend';
import type { Settings } from '../model/records';

// The store starts from these with its current theme id in place of `theme`.
export const DEFAULT_SETTINGS: Readonly<Settings> = Object.freeze({
  theme: 'midnight',
  font: 'JetBrains Mono',
  fontSize: 14,
  scrollback: 10000,
  cursorStyle: 'bar',
  cursorBlink: true,
  copyOnSelect: false,
  lineHeight: 1,
  letterSpacing: 0,
  linkClick: 'click',
  termPadBottom: 0,
  rightClick: 'smart',
  defaultShell: '',
  restoreSessions: true,
  startupMode: '',
  pinnedServers: [],
  keybinds: {},
  autoReconnect: true,
  visualBell: false,
  agentDetect: true,
  notifyEnabled: true,
  notifyAgentsOnly: true,
  pasteUpload: false,
  webhookUrl: '',
  webhookDelayMin: 0,
  webhookRepeatMin: 0,
  remoteUsage: true,
  quickApprove: false,
  confirmQuit: true,
  pasteWarnMultiline: false,
  wordSeparator: DEFAULT_WORD_SEPARATOR,
});

export const defaultSettings = (themeId: string): Settings => ({
  ...DEFAULT_SETTINGS,
  pinnedServers: [],
  keybinds: {},
  theme: themeId,
});

// Title of a new local tab that names no folder: the shell the tab will run. The page only
// knows the configured program; the automatic choice (the user's login shell) is named
// generically.
export function localShellTitle(settings: Settings | null): string {
  const program = settings?.defaultShell.trim() ?? '';
  if (!program) return 'Shell';
  const base = program.split(/[\\/]/).pop() ?? program;
  return base.replace(/\.exe$/i, '') || 'Shell';
}
