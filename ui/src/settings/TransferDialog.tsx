// The encrypted export and its import: a modal dialog above the settings window that asks for
// the master password (twice for an export) and runs the transfer with the host's file dialogs.
import { useEffect, useRef, useState, type KeyboardEvent } from 'react';
import { backend } from '../bridge/backend';
import { dialog } from '../bridge/host';
import { Field } from '../dialogs/fields';
import { ModalBackdrop } from '../dialogs/Modal';
import { isComposing } from '../lib/composing';
import { useTranslate } from '../store/useTranslate';
import { appStore } from '../store/appStore';
import { BUNDLE_FILE_NAME, BUNDLE_FILTERS, runTransfer, type TransferDeps, type TransferMode } from './transfer';

const firstPath = (answer: string | string[] | null): string | null =>
  Array.isArray(answer) ? (answer[0] ?? null) : answer;

const HOST_DEPS: Omit<TransferDeps, 't'> = {
  showToast: (text, ms, variant) => appStore.getState().showToast(text, ms, variant),
  chooseSavePath: () => dialog.save({ defaultPath: BUNDLE_FILE_NAME, filters: BUNDLE_FILTERS }),
  chooseOpenPath: async () => firstPath(await dialog.open({ multiple: false, directory: false, filters: BUNDLE_FILTERS })),
  exportBundle: (path, password, includeKeys) => backend.exportBundle(path, password, includeKeys),
  importBundle: (path, password) => backend.importBundle(path, password),
  loadConfig: () => appStore.getState().loadConfig(),
};

export interface TransferDialogProps {
  mode: TransferMode;
  onClose: () => void;
}

export function TransferDialog({ mode, onClose }: TransferDialogProps) {
  const t = useTranslate();
  const [password, setPassword] = useState('');
  const [confirm, setConfirm] = useState('');
  const [includeKeys, setIncludeKeys] = useState(true);
  const [busy, setBusy] = useState(false);
  // Read synchronously: two presses in one tick must not start two runs.
  const running = useRef(false);
  const mounted = useRef(true);
  useEffect(() => {
    mounted.current = true;
    return () => {
      mounted.current = false;
    };
  }, []);

  const close = (): void => {
    // Nothing of the passwords outlives the dialog.
    setPassword('');
    setConfirm('');
    onClose();
  };

  const run = async (): Promise<void> => {
    if (running.current) return;
    running.current = true;
    setBusy(true);
    try {
      const result = await runTransfer(mode, { password, confirm, includeKeys }, { ...HOST_DEPS, t });
      if (result === 'done' && mounted.current) close();
    } finally {
      running.current = false;
      if (mounted.current) setBusy(false);
    }
  };
  const onEnter = (e: KeyboardEvent): void => {
    if (e.key === 'Enter' && !isComposing(e.nativeEvent)) void run();
  };

  const exporting = mode === 'export';
  return (
    <ModalBackdrop onClose={close}>
      <div className={`modal transfer-dialog ${mode}`}>
        <h2 className="modal-title">{t(exporting ? 'transfer.exportTitle' : 'transfer.importTitle')}</h2>
        <p className="transfer-desc">{t(exporting ? 'transfer.exportDesc' : 'transfer.importDesc')}</p>
        <div className="transfer-fields">
          <Field label={t('transfer.master')}>
            <input
              name="master"
              type="password"
              autoFocus
              autoComplete="new-password"
              value={password}
              onChange={(e) => setPassword(e.target.value)}
              // The first of two fields in an export: Enter there would run before the
              // confirmation is typed.
              onKeyDown={exporting ? undefined : onEnter}
            />
          </Field>
          {exporting && (
            <>
              <Field label={t('transfer.master2')}>
                <input
                  name="master2"
                  type="password"
                  autoComplete="new-password"
                  value={confirm}
                  onChange={(e) => setConfirm(e.target.value)}
                  onKeyDown={onEnter}
                />
              </Field>
              <label className="check">
                <input type="checkbox" checked={includeKeys} onChange={(e) => setIncludeKeys(e.target.checked)} />
                {t('transfer.includeKeys')}
              </label>
            </>
          )}
        </div>
        <div className="modal-actions">
          <button type="button" className="btn" onClick={close}>
            {t('common.cancel')}
          </button>
          <button type="button" className="btn btn-primary transfer-run" disabled={busy} onClick={() => void run()}>
            {busy ? '…' : t(exporting ? 'transfer.exportBtn' : 'transfer.importBtn')}
          </button>
        </div>
      </div>
    </ModalBackdrop>
  );
}
