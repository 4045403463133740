// Asks for the password of an SSH entry that has none stored, just before it connects. Only a
// saved server may keep the password: a quick connection's id names neither the account nor
// the port, so a password saved under it could later be offered to another login.
import { useState } from 'react';
import { backend, storeServerSecret } from '../bridge/backend';
import { useTranslate } from '../store/useTranslate';
import { appStore, useAppStore } from '../store/appStore';
import type { Server } from '../model/records';
import { Field } from './fields';
import { ModalBackdrop } from './Modal';
import { isComposing } from '../lib/composing';

export function PasswordPrompt() {
  const entry = useAppStore((s) => s.passwordPrompt);
  // A request for another entry replaces the shown one, with an empty input and box.
  return entry ? <PromptDialog key={entry.id} entry={entry} /> : null;
}

function PromptDialog({ entry }: { entry: Server }) {
  const t = useTranslate();
  const saved = useAppStore((s) => s.servers.some((e) => e.id === entry.id));
  const [password, setPassword] = useState('');
  const [save, setSave] = useState(false);
  const [busy, setBusy] = useState(false);

  // Closes only the request it answers: another may have replaced it meanwhile.
  const dismiss = (): void => {
    const s = appStore.getState();
    if (s.passwordPrompt === entry) s.closePasswordPrompt();
  };
  const connect = async (): Promise<void> => {
    if (!password || busy) return;
    setBusy(true);
    // Stored before the tab opens, so that the pane finds it when it connects.
    if (save && saved) await storeServerSecret(backend, entry.id, password).catch(() => {});
    appStore.getState().openSshTab(entry, password);
    dismiss();
  };

  return (
    <ModalBackdrop onClose={dismiss}>
      <div className="modal password-prompt">
        <h2 className="modal-title" title={entry.name || entry.host}>
          {entry.name || entry.host}
        </h2>
        <div className="prompt-target">{`${entry.user ?? ''}@${entry.host ?? ''}:${entry.port ?? 22}`}</div>
        <Field label={t('server.password')}>
          <input
            type="password"
            autoFocus
            autoComplete="off"
            value={password}
            onChange={(e) => setPassword(e.target.value)}
            onKeyDown={(e) => {
              if (e.key === 'Enter' && !isComposing(e.nativeEvent)) void connect();
            }}
          />
        </Field>
        {saved && (
          <label className="check">
            <input type="checkbox" checked={save} onChange={(e) => setSave(e.target.checked)} />
            {t('password.save')}
          </label>
        )}
        <div className="modal-actions">
          <button type="button" className="btn" onClick={dismiss}>
            {t('common.cancel')}
          </button>
          <button type="button" className="btn btn-primary" disabled={!password || busy} onClick={() => void connect()}>
            {t('sidebar.connect')}
          </button>
        </div>
      </div>
    </ModalBackdrop>
  );
}
