// The export and import of the encrypted bundle, apart from its dialog: the checks, the host's
// file dialogs, the command and the toasts. The master password is passed through as typed:
// never trimmed, never logged, never kept.
import type { DialogFilter } from '../bridge/host';
import type { TranslateFn } from '../i18n/translate';
import type { ToastVariant } from '../store/createAppStore';
import { errorText } from '../lib/errorText';

export type TransferMode = 'export' | 'import';

export const BUNDLE_FILE_NAME = 'parlowen-backup.plex';
export const BUNDLE_FILTERS: DialogFilter[] = [{ name: 'Parlowen bundle', extensions: ['plex'] }];

export const TRANSFER_TOASTS = { checkMs: 4000, resultMs: 6000 } as const;

export interface TransferInput {
  password: string;
  confirm: string; // export only
  includeKeys: boolean; // export only
}

export interface TransferDeps {
  t: TranslateFn;
  showToast(text: string, durationMs: number, variant: ToastVariant): void;
  // The host's dialogs: a path, or null when none was chosen.
  chooseSavePath(): Promise<string | null>;
  chooseOpenPath(): Promise<string | null>;
  exportBundle(path: string, password: string, includeKeys: boolean): Promise<Record<string, unknown>>;
  importBundle(path: string, password: string): Promise<Record<string, unknown>>;
  loadConfig(): Promise<void>;
}

// "done": the dialog closes; "stay": it stays open with what was typed.
export type TransferResult = 'done' | 'stay';

const count = (summary: Record<string, unknown>, key: string): number => Number(summary[key] ?? 0);

export async function runTransfer(mode: TransferMode, input: TransferInput, deps: TransferDeps): Promise<TransferResult> {
  const { t, showToast } = deps;
  const warn = (key: string): TransferResult => {
    showToast(t(key), TRANSFER_TOASTS.checkMs, 'warn');
    return 'stay';
  };
  if (input.password === '') return warn('transfer.needPw');
  if (mode === 'export' && input.confirm !== input.password) return warn('transfer.pwMismatch');

  let applying = false;
  try {
    if (mode === 'export') {
      const path = await deps.chooseSavePath();
      if (!path) return 'stay';
      const summary = await deps.exportBundle(path, input.password, input.includeKeys);
      const values = { servers: count(summary, 'servers'), secrets: count(summary, 'secrets'), keys: count(summary, 'keys') };
      showToast(t('transfer.exported', values), TRANSFER_TOASTS.resultMs, 'plain');
      return 'done';
    }
    const path = await deps.chooseOpenPath();
    if (!path) return 'stay';
    applying = true;
    const summary = await deps.importBundle(path, input.password);
    applying = false;
    await deps.loadConfig();
    const values = { added: count(summary, 'added'), updated: count(summary, 'updated'), secrets: count(summary, 'secrets') };
    // Passwords the credential store refused are a warning with its reason, not a bare count.
    const refused = summary.secretsError;
    if (typeof refused === 'string' && refused !== '') {
      showToast(t('transfer.importedSecretsFailed', { ...values, err: refused }), TRANSFER_TOASTS.resultMs, 'warn');
    } else {
      showToast(t('transfer.imported', values), TRANSFER_TOASTS.resultMs, 'plain');
    }
    return 'done';
  } catch (e) {
    // An import can fail after it wrote part of the bundle (host keys come last): what the
    // screen shows is read again, so it shows what is stored.
    if (applying) await deps.loadConfig().catch(() => {});
    showToast(errorText(e), TRANSFER_TOASTS.resultMs, 'warn');
    return 'stay';
  }
}
