// What the command palette lists and how one line of text narrows it: every action, snippet,
// saved server and theme, scored by a fuzzy match that favours whole substrings, runs of
// adjacent letters and letters that start a word.
import type { TranslateFn } from '../i18n/translate';
import type { AppState } from '../store/createAppStore';
import type { Server, Snippet } from '../model/records';
import { localShellTitle } from '../store/settings';
import { THEMES } from '../themes';
import { copyAgentLog, saveActiveTranscript, sendSnippetText } from './actions';

export interface PaletteItem {
  id: string;
  label: string;
  hint?: string;
  group: string;
  run: () => void;
}

const WORD_START = new Set([' ', '-', '_', '.', '/', '·']);

// Both arguments already in lower case; null when the query's letters are not all there in order.
export function fuzzyScore(text: string, query: string): number | null {
  const at = text.indexOf(query);
  if (at >= 0) return 1000 - at;
  let pos = 0;
  let run = 0;
  let sum = 0;
  for (const ch of query) {
    const i = text.indexOf(ch, pos);
    if (i < 0) return null;
    run = i === pos && pos > 0 ? run + 1 : 1;
    sum += 2 * run;
    if (i === 0 || WORD_START.has(text[i - 1])) sum += 3;
    pos = i + ch.length;
  }
  return sum;
}

// A label match beats an equal hint match; ties keep the order the items were built in.
export function filterPalette(items: readonly PaletteItem[], input: string): PaletteItem[] {
  const query = input.trim().toLowerCase();
  if (!query) return [...items];
  return items
    .map((item, index) => {
      const label = fuzzyScore(item.label.toLowerCase(), query) ?? -1;
      const hint = (fuzzyScore((item.hint ?? '').toLowerCase(), query) ?? -1) - 1;
      return { item, index, score: Math.max(label, hint) };
    })
    .filter((x) => x.score >= 0)
    .sort((a, b) => b.score - a.score || a.index - b.index)
    .map((x) => x.item);
}

const SNIPPET_HINT_CHARS = 40;

function snippetHint(body: string): string {
  const chars = [...body];
  return chars.length > SNIPPET_HINT_CHARS ? `${chars.slice(0, SNIPPET_HINT_CHARS).join('')}…` : body;
}

// The hints name the default keys, whatever the user has bound instead.
export function buildPaletteItems(
  t: TranslateFn,
  servers: readonly Server[],
  snippets: readonly Snippet[],
  state: () => AppState,
): PaletteItem[] {
  const actions = t('palette.groupActions');
  const items: PaletteItem[] = [
    {
      id: 'new-local',
      label: t('palette.newLocal'),
      hint: 'Ctrl+T',
      run: () => void state().openLocalTab(localShellTitle(state().settings)),
    },
    { id: 'new-server', label: t('palette.addServer'), run: () => state().openEditor() },
    { id: 'open-settings', label: t('palette.settings'), hint: 'Ctrl+,', run: () => state().toggleSettings(true) },
    { id: 'split-right', label: t('palette.splitRight'), hint: 'Ctrl+Shift+\\', run: () => state().splitActive('row') },
    { id: 'split-down', label: t('palette.splitDown'), hint: 'Ctrl+Shift+D', run: () => state().splitActive('col') },
    { id: 'broadcast', label: t('palette.broadcast'), run: () => state().toggleBroadcast() },
    { id: 'agent-log', label: t('palette.agentLog'), run: () => copyAgentLog(state(), t) },
    { id: 'toggle-sidebar', label: t('palette.toggleSidebar'), hint: 'Ctrl+B', run: () => state().toggleSidebar() },
    { id: 'goto-waiting', label: t('palette.gotoWaiting'), hint: 'Ctrl+Shift+A', run: () => state().gotoWaitingPane() },
    { id: 'save-transcript', label: t('palette.saveTranscript'), run: () => void saveActiveTranscript(state(), t) },
  ].map((item) => ({ ...item, group: actions }));

  const snippetGroup = t('palette.groupSnippets');
  for (const snip of snippets) {
    items.push({
      id: `snip-${snip.id}`,
      label: snip.name,
      hint: snippetHint(snip.body),
      group: snippetGroup,
      run: () => sendSnippetText(state(), snip, t),
    });
  }
  const serverGroup = t('palette.groupServers');
  for (const entry of servers) {
    items.push({
      id: `srv-${entry.id}`,
      label: t('palette.connect', { name: entry.name || entry.host || entry.path || '' }),
      hint: entry.kind === 'local' ? (entry.path ?? '') : `${entry.user ?? ''}@${entry.host ?? ''}`,
      group: serverGroup,
      run: () => void state().connectEntry(entry),
    });
  }
  const themeGroup = t('palette.groupThemes');
  for (const theme of THEMES) {
    items.push({
      id: `theme-${theme.id}`,
      label: t('palette.theme', { name: theme.name }),
      group: themeGroup,
      // A pick goes to servers.toml too, so that an export carries it.
      run: () => state().updateSettings({ theme: theme.id }),
    });
  }
  return items;
}
