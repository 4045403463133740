// What the server list does with its entries through the store: connecting, a quick
// connection, a local shell, the import from the OpenSSH configuration, deleting after the
// question and duplicating into the editor. The rows, the rail and the menus share these.
import { backend } from '../bridge/backend';
import { isValidPort } from '../dialogs/serverDraft';
import type { TranslateFn } from '../i18n/translate';
import { confirmDialog } from '../interaction/confirm';
import { errorText } from '../lib/errorText';
import type { Server } from '../model/records';
import { newAdhocEntry, type QuickTarget } from '../serverEntries';
import { appStore, TIMING } from '../store/appStore';
import { localShellTitle } from '../store/settings';
import { displayName, duplicateBaseName, jumpUsers } from './listModel';

export const entryById = (id: string): Server | undefined => appStore.getState().servers.find((e) => e.id === id);
export const connect = (entry: Server): void => void appStore.getState().connectEntry(entry);

// A quick connection to a port that cannot exist is refused here, not by the connect.
export function quickConnect(target: QuickTarget, t: TranslateFn): void {
  if (!isValidPort(target.port)) {
    appStore.getState().showToast(t('server.invalidPort'), TIMING.toastMs, 'warn');
    return;
  }
  connect(newAdhocEntry(target));
}

export function openLocalShell(): void {
  const s = appStore.getState();
  s.openLocalTab(localShellTitle(s.settings));
}

export async function importSshConfig(t: TranslateFn): Promise<void> {
  const s = appStore.getState();
  try {
    const { added: n, skipped } = await backend.importSshConfig();
    await s.loadConfig();
    const text = skipped > 0 ? t('ssh.importedSkipped', { n, skipped }) : t('ssh.imported', { n });
    s.showToast(text, TIMING.toastMs, 'success');
  } catch (e) {
    s.showToast(errorText(e), TIMING.commandErrorToastMs, 'warn');
  }
}

// The question names the entries that use this one as their jump host.
function deleteQuestion(entry: Server, servers: readonly Server[], t: TranslateFn): string {
  const name = displayName(entry);
  const users = jumpUsers(servers, entry.id).map((e) => `"${displayName(e)}"`);
  return users.length === 0
    ? t('term.confirmDeleteServer', { name })
    : t('term.confirmDeleteJumpHost', { name, target: users.join(', ') });
}

export async function deleteEntry(entry: Server, t: TranslateFn): Promise<void> {
  if (!(await confirmDialog(deleteQuestion(entry, appStore.getState().servers, t)))) return;
  // A refusal is shown by the store, which reads the list again.
  await appStore.getState().removeServer(entry.id).catch(() => {});
}

export function duplicate(entry: Server, t: TranslateFn): void {
  const copy: Server = {
    ...entry,
    id: '',
    name: duplicateBaseName(entry) + t('server.copySuffix'),
    tags: [...(entry.tags ?? [])],
    forwards: (entry.forwards ?? []).map((f) => ({ ...f })),
  };
  appStore.getState().openEditor(copy, { copySecretFrom: entry.id });
}
