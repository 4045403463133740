// The server editor's rules without the form: the ready-made start-up commands, what an entry
// looks like when the editor opens, and the checks that turn a draft into the record to save.
import type { Forward, Server, ServerKind } from '../model/records';

export interface StartupPreset {
  command: string;
  label: string;
  help: string;
  offered: 'both' | ServerKind;
}

// In menu order. There is no "wsl" preset: Linux has no Windows Subsystem for Linux to start.
export const STARTUP_PRESETS: readonly StartupPreset[] = [
  { command: 'claude', label: 'preset.claudeT', help: 'preset.claudeH', offered: 'both' },
  { command: 'claude --continue', label: 'preset.claudeContT', help: 'preset.claudeContH', offered: 'both' },
  { command: 'tmux new -A -s main claude', label: 'preset.tmuxClaudeT', help: 'preset.tmuxClaudeH', offered: 'ssh' },
  { command: 'tmux new -A -s main', label: 'preset.tmuxT', help: 'preset.tmuxH', offered: 'ssh' },
  { command: 'tmux new -A -s mywork -c ~/myproject', label: 'preset.tmuxDirT', help: 'preset.tmuxDirH', offered: 'ssh' },
  {
    command: 'tmux new -A -s mywork -c ~/myproject claude',
    label: 'preset.tmuxDirClaudeT',
    help: 'preset.tmuxDirClaudeH',
    offered: 'ssh',
  },
  { command: 'codex', label: 'preset.codexT', help: 'preset.codexH', offered: 'both' },
  { command: 'gemini', label: 'preset.geminiT', help: 'preset.geminiH', offered: 'both' },
  { command: 'aider', label: 'preset.aiderT', help: 'preset.aiderH', offered: 'both' },
  { command: 'htop', label: 'preset.htopT', help: 'preset.htopH', offered: 'ssh' },
];

export const presetsFor = (kind: ServerKind): StartupPreset[] =>
  STARTUP_PRESETS.filter((p) => p.offered === 'both' || p.offered === kind);

// The last segment of a path written with either separator, ignoring trailing separators.
export function pathBaseName(path: string): string {
  const stripped = path.replace(/[\\/]+$/, '');
  const last = stripped.split(/[\\/]/).pop() ?? '';
  return last || stripped;
}

export const isValidPort = (port: unknown): boolean =>
  typeof port === 'number' && Number.isInteger(port) && port >= 1 && port <= 65535;

export const newForwardRow = (): Forward => ({ localPort: 0, remoteHost: '127.0.0.1', remotePort: 0 });

// Advanced settings start open when any of them holds something.
export function advancedInUse(draft: Server): boolean {
  return Boolean(
    draft.cwd ||
      draft.startup ||
      (draft.forwards?.length ?? 0) > 0 ||
      draft.jump ||
      (draft.term && draft.term !== 'xterm-256color'),
  );
}

export type DraftCheck = { ok: true; record: Server } | { ok: false; error: string };

// The checks of Save, in order; the first that fails names its message key.
export function checkDraft(draft: Server): DraftCheck {
  const ssh = draft.kind !== 'local';
  const record: Server = ssh ? { ...draft, host: (draft.host ?? '').trim(), user: (draft.user ?? '').trim() } : { ...draft };

  if (!ssh && !(record.path ?? '').trim()) return { ok: false, error: 'server.requireFolder' };
  if (ssh) {
    if (!record.host || !record.user) return { ok: false, error: 'server.requireHostUser' };
    if (!isValidPort(record.port)) return { ok: false, error: 'server.invalidPort' };
  }

  if (!record.name.trim()) record.name = ssh ? (record.host ?? '') : pathBaseName(record.path ?? '');

  const rows = (draft.forwards ?? []).filter(
    (f) => !(f.localPort === 0 && f.remotePort === 0 && !f.remoteHost.trim()),
  );
  // The rows are only on screen for an SSH entry; a local one is never refused for them.
  if (ssh && rows.some((f) => !isValidPort(f.localPort) || !isValidPort(f.remotePort) || !f.remoteHost.trim())) {
    return { ok: false, error: 'server.invalidForward' };
  }
  record.forwards = rows;
  return { ok: true, record };
}

// The group names the editor offers: the saved list, then any other name an entry uses.
export function groupChoices(folders: readonly string[], servers: readonly Server[]): string[] {
  const out = [...folders];
  for (const s of servers) if (s.folder && !out.includes(s.folder)) out.push(s.folder);
  return out;
}

const sameValue = (a: unknown, b: unknown): boolean => JSON.stringify(a ?? null) === JSON.stringify(b ?? null);

// The draft moved onto the entry as the file now holds it: what the user changed from the copy
// the editor showed is kept, every other field takes the file's value, so that saving it writes
// only the user's changes.
export function rebaseDraft(draft: Server, shown: Server, current: Server): Server {
  const out: Record<string, unknown> = { ...current };
  for (const key of new Set([...Object.keys(draft), ...Object.keys(shown)])) {
    const typed = (draft as Record<string, unknown>)[key];
    if (!sameValue(typed, (shown as Record<string, unknown>)[key])) out[key] = typed;
  }
  return out as Server;
}
