// The palette's actions that act on the active pane: sending a snippet, copying the agent
// detection log, and saving the terminal transcript to a file.
import { readAgentLog, sendAsUser } from '../attention';
import { backend } from '../bridge/backend';
import { clipboard, dialog } from '../bridge/host';
import type { TranslateFn } from '../i18n/translate';
import { findPane, type Pane } from '../layout/tree';
import { TIMING, type AppState } from '../store/createAppStore';
import type { Snippet } from '../model/records';
import { liveSessionId, readTranscript } from '../terminal';
import { errorText } from '../lib/errorText';

function activePane(state: AppState): Pane | undefined {
  const tab = state.tabs.find((t) => t.id === state.activeTabId);
  return tab ? findPane(tab.layout, tab.activePaneId) : undefined;
}

// In broadcast mode every connected session gets the text and nothing is reported. Otherwise
// only a live session of the active pane does: an ended one keeps its id, but text sent there
// would vanish without a word.
export function sendSnippetText(state: AppState, snippet: Snippet, t: TranslateFn): void {
  const text = snippet.sendEnter ? `${snippet.body}\n` : snippet.body;
  if (state.broadcast) {
    sendAsUser(state.connectedSessionIds(), text);
    return;
  }
  const sessionId = liveSessionId(activePane(state));
  if (sessionId) sendAsUser([sessionId], text);
  else state.showToast(t('snippet.noSession'), TIMING.toastMs, 'warn');
}

export function copyAgentLog(state: AppState, t: TranslateFn): void {
  const pane = activePane(state);
  const snap = pane ? readAgentLog(pane.id) : null;
  if (!snap) return;
  clipboard.writeText(`state=${snap.state} reason=${snap.reason}\n---\n${snap.buf}`).catch(() => {});
  state.showToast(t('palette.agentLogCopied'), TIMING.toastMs, 'success');
}

// "parlowen-{title}-{YYYY-MM-DD}.txt", with the characters file systems refuse made "_".
export function transcriptFileName(title: string, now: Date): string {
  return `parlowen-${title.replace(/[\\/:*?"<>|]/g, '_')}-${now.toISOString().slice(0, 10)}.txt`;
}

export async function saveActiveTranscript(state: AppState, t: TranslateFn, now = new Date()): Promise<void> {
  const tab = state.tabs.find((x) => x.id === state.activeTabId);
  if (!tab) return;
  const text = readTranscript(tab.activePaneId);
  if (!text) {
    state.showToast(t('palette.noTranscript'), TIMING.toastMs, 'warn');
    return;
  }
  let path: string | null;
  try {
    path = await dialog.save({ defaultPath: transcriptFileName(tab.title, now) });
  } catch {
    return;
  }
  if (!path) return;
  try {
    await backend.saveTextFile(path, text);
    state.showToast(t('palette.transcriptSaved'), TIMING.toastMs, 'success');
  } catch (e) {
    state.showToast(errorText(e), TIMING.commandErrorToastMs, 'warn');
  }
}
