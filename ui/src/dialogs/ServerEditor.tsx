// Creates and edits saved entries: SSH servers and local folders. The draft is the editor's
// own copy; nothing reaches the store before Save, and the typed secret never enters the record.
import { useState } from 'react';
import { dialog } from '../bridge/host';
import { useTranslate } from '../store/useTranslate';
import { appStore, ListChangedOnDisk, SecretNotStored, TIMING, useAppStore } from '../store/appStore';
import type { AuthKind, Forward, Server } from '../model/records';
import { ColorTagPicker, Field, GroupPicker, StartupCommandField } from './fields';
import { ModalBackdrop } from './Modal';
import { advancedInUse, checkDraft, newForwardRow, pathBaseName, rebaseDraft } from './serverDraft';
import { errorText } from '../lib/errorText';
import { useEditedText } from '../lib/editedText';

type PlainKey = 'path' | 'host' | 'user' | 'keyRef' | 'cwd' | 'term';

// A port field shows 0 as empty; what is typed is kept as the number it reads as.
const portValue = (n: number | undefined): string => (n ? String(n) : '');
// Empty or zero is taken as 22; a port typed wrong stays wrong, for Save to refuse.
const withDefaultPort = (d: Server): Server => (d.port || Number.isNaN(d.port) ? d : { ...d, port: 22 });
// A port is typed as digits only: a number field would read "1e3" as 1000 and "22.5" or "0x16"
// as ports too. Empty reads as 0 (no port given); anything else that is not digits as NaN, which
// no check lets through.
export const portFromText = (text: string): number => {
  const trimmed = text.trim();
  if (trimmed === '') return 0;
  return /^[0-9]+$/.test(trimmed) ? Number(trimmed) : NaN;
};

interface PortFieldProps {
  value: number | undefined;
  onChange: (port: number) => void;
  // The field was left holding a port (or nothing): what it shows becomes the value again.
  onTaken?: () => void;
  // Given by the Field that labels it.
  id?: string;
  name?: string;
  label?: string;
  className?: string;
  placeholder?: string;
}

// Keeps the text as typed while it is edited and while it is no port, so a wrong port stays in
// view until it is mended. Typed text that no longer reads as the value (the forward row it was
// typed into was removed, and another took its place) gives way to the value.
function PortField({ value, onChange, onTaken, id, name, label, className, placeholder }: PortFieldProps) {
  const field = useEditedText(portValue(value));
  const text = Object.is(portFromText(field.text), value ?? 0) ? field.text : portValue(value);
  const wrong = Number.isNaN(portFromText(text));
  return (
    <input
      type="text"
      inputMode="numeric"
      autoComplete="off"
      spellCheck={false}
      id={id}
      name={name}
      className={className}
      aria-label={label}
      aria-invalid={wrong || undefined}
      placeholder={placeholder}
      value={text}
      onChange={(e) => {
        field.edit(e.target.value);
        onChange(portFromText(e.target.value));
      }}
      onBlur={() => {
        if (wrong) return;
        field.done();
        onTaken?.();
      }}
    />
  );
}

// Each opening of the editor is a new `editing` record, and starts a fresh draft.
const openings = new WeakMap<Server, number>();
let openingCount = 0;
const openingKey = (entry: Server): number => {
  let n = openings.get(entry);
  if (n === undefined) openings.set(entry, (n = ++openingCount));
  return n;
};

export function ServerEditor() {
  const editing = useAppStore((s) => s.editing);
  return editing ? <EditorDialog key={openingKey(editing)} initial={editing} /> : null;
}

// Why the editor is still open after a save was refused: servers.toml changed on disk, and the
// draft now stands on the entry as the file holds it; or the entry is no longer there.
type Notice = 'changedOnDisk' | 'entryGone';

function EditorDialog({ initial }: { initial: Server }) {
  const t = useTranslate();
  const servers = useAppStore((s) => s.servers);
  const copyingSecret = useAppStore((s) => s.secretCopySrc !== null);
  const [draft, setDraft] = useState<Server>(() => ({ ...initial, forwards: [...(initial.forwards ?? [])] }));
  // The saved entry as the editor last saw it in the file: the back end writes the draft only
  // while the file still holds it so.
  const [shown, setShown] = useState<Server | null>(initial.id ? initial : null);
  const [notice, setNotice] = useState<Notice | null>(null);
  const [secret, setSecret] = useState('');
  const [saving, setSaving] = useState(false);
  const [advanced, setAdvanced] = useState(() => advancedInUse(initial));

  const ssh = draft.kind !== 'local';
  const update = (patch: Partial<Server>): void => setDraft((d) => ({ ...d, ...patch }));
  const setForward = (i: number, patch: Partial<Forward>): void =>
    setDraft((d) => ({ ...d, forwards: (d.forwards ?? []).map((f, j) => (j === i ? { ...f, ...patch } : f)) }));
  const close = (): void => appStore.getState().closeEditor();
  // A text of the entry typed as the machine reads it (hosts, paths, names): no spelling marks.
  const plainText = (key: PlainKey, placeholder?: string, id?: string) => (
    <input
      type="text"
      id={id}
      name={key}
      value={draft[key] ?? ''}
      spellCheck={false}
      placeholder={placeholder}
      onChange={(e) => update({ [key]: e.target.value })}
    />
  );

  const title = draft.id
    ? t(ssh ? 'server.edit' : 'server.editLocal')
    : t(ssh ? 'server.new' : 'server.newLocal');

  const browse = async (): Promise<void> => {
    let picked: string | string[] | null;
    try {
      picked = await dialog.open({ directory: true, title: t('server.pickFolder') });
    } catch {
      return;
    }
    const path = Array.isArray(picked) ? picked[0] : picked;
    if (!path) return;
    setDraft((d) => ({ ...d, path, name: d.name ? d.name : pathBaseName(path) }));
  };

  const save = async (): Promise<void> => {
    const s = appStore.getState();
    if (notice === 'entryGone') {
      s.showToast(t('server.entryGone'), TIMING.toastMs, 'warn');
      return;
    }
    const check = checkDraft(withDefaultPort(draft));
    if (!check.ok) {
      s.showToast(t(check.error), TIMING.toastMs, 'warn');
      return;
    }
    setSaving(true);
    try {
      await s.upsertServer(check.record, secret, shown ?? undefined);
      close();
    } catch (e) {
      // The entry was edited or removed by hand since the editor showed it: the store said so
      // and read the file again. What was typed stays (the secret too), now on the entry as the
      // file holds it, for the next Save; an entry the file no longer has cannot be saved.
      if (e instanceof ListChangedOnDisk) {
        const current = appStore.getState().servers.find((entry) => entry.id === draft.id);
        if (current && shown) {
          setDraft((d) => rebaseDraft(d, shown, current));
          setShown(current);
          setNotice('changedOnDisk');
        } else {
          setNotice('entryGone');
        }
        return;
      }
      if (e instanceof SecretNotStored) {
        setDraft((d) => ({ ...d, id: e.saved.id }));
        setShown(e.saved);
      }
      appStore.getState().showToast(t('server.saveFailed', { err: errorText(e) }), TIMING.commandErrorToastMs, 'warn');
    } finally {
      setSaving(false);
    }
  };

  const jumpChoices = servers.filter((e) => e.id && e.id !== draft.id && e.kind !== 'local');
  // A jump host that was deleted (or never saved here) is shown as missing, not as "Direct":
  // the connection would fail through it.
  const jumpMissing = Boolean(draft.jump) && !jumpChoices.some((j) => j.id === draft.jump);
  const secretLabel = draft.auth === 'key' ? 'server.passphrase' : 'server.password';

  return (
    <ModalBackdrop onClose={close}>
      <div className="modal server-editor">
        <h2 className="modal-title">{title}</h2>
        {!draft.id && (
          <div className="kind-switch" role="group">
            {(['ssh', 'local'] as const).map((kind) => (
              <button
                key={kind}
                type="button"
                className={`btn${draft.kind === kind ? ' active' : ''}`}
                aria-pressed={draft.kind === kind}
                data-kind={kind}
                onClick={() => update({ kind })}
              >
                {t(kind === 'ssh' ? 'server.kindSsh' : 'server.kindLocal')}
              </button>
            ))}
          </div>
        )}
        <div className="form-grid">
          <Field label={t('server.name')}>
            <input
              type="text"
              name="name"
              autoFocus
              value={draft.name}
              placeholder={ssh ? 'prod-ubuntu' : 'my-project'}
              onChange={(e) => update({ name: e.target.value })}
            />
          </Field>
          <GroupPicker
            value={draft.folder ?? ''}
            onChange={(folder) => update({ folder })}
            label={t('server.folder')}
            t={t}
          />
          <ColorTagPicker
            value={draft.color}
            onChange={(color) => update({ color })}
            label={t('server.color')}
            noneLabel={t('server.colorNone')}
          />
          {!ssh && (
            <>
              <Field label={t('server.folderPath')} wide>
                {(id) => (
                  <div className="path-row">
                    {plainText('path', '~/projects/my-project', id)}
                    <button type="button" className="btn" onClick={() => void browse()}>
                      {t('server.browse')}
                    </button>
                  </div>
                )}
              </Field>
              <StartupCommandField
                value={draft.startup ?? ''}
                onChange={(startup) => update({ startup })}
                kind="local"
                label={t('server.startup')}
                t={t}
              />
            </>
          )}
          {ssh && (
            <>
              <Field label={t('server.host')} wide>
                {plainText('host', '1.2.3.4')}
              </Field>
              <Field label={t('server.port')}>
                {/* The port may be empty while it is typed; 22 stands in for it once it is taken. */}
                <PortField
                  name="port"
                  value={draft.port}
                  onChange={(port) => update({ port })}
                  onTaken={() => setDraft(withDefaultPort)}
                />
              </Field>
              <Field label={t('server.user')}>
                {plainText('user', 'ubuntu')}
              </Field>
              <Field label={t('server.auth')}>
                <select name="auth" value={draft.auth ?? 'password'} onChange={(e) => update({ auth: e.target.value as AuthKind })}>
                  <option value="key">{t('server.authKey')}</option>
                  <option value="password">{t('server.authPassword')}</option>
                  <option value="agent">{t('server.authAgent')}</option>
                </select>
              </Field>
              {draft.auth === 'key' && (
                <Field label={t('server.keyPath')} wide>
                  {plainText('keyRef', t('server.keyPathPlaceholder'))}
                </Field>
              )}
              {(draft.auth === 'password' || draft.auth === 'key') && (
                <Field label={t(secretLabel)} wide>
                  <input
                    type="password"
                    name="secret"
                    value={secret}
                    autoComplete="new-password"
                    placeholder={t(draft.id || copyingSecret ? 'server.secretHint' : 'server.secretHintNew')}
                    onChange={(e) => setSecret(e.target.value)}
                  />
                </Field>
              )}
              <button type="button" className="advanced-toggle wide" aria-expanded={advanced} onClick={() => setAdvanced((a) => !a)}>
                {advanced ? '▾' : '▸'} {t('server.advanced')}
              </button>
              {advanced && (
                <>
                  <Field label={t('server.cwd')} wide>
                    {plainText('cwd', '/home/user/myproject')}
                    <div className="field-hint">{t('server.cwdHint')}</div>
                  </Field>
                  <StartupCommandField
                    value={draft.startup ?? ''}
                    onChange={(startup) => update({ startup })}
                    kind="ssh"
                    label={t('server.startup')}
                    t={t}
                  />
                  <Field label={t('server.forwards')} wide group>
                    {(labelId) => (
                      <>
                        {(draft.forwards ?? []).map((f, i) => (
                          <div key={i} className="forward-row" role="group" aria-labelledby={labelId}>
                            <PortField
                              className="fwd-port"
                              label={t('server.fwdLocalPort')}
                              placeholder="5173"
                              value={f.localPort}
                              onChange={(localPort) => setForward(i, { localPort })}
                            />
                            <span className="fwd-arrow">→</span>
                            <input
                              type="text"
                              className="fwd-host"
                              aria-label={t('server.fwdRemoteHost')}
                              placeholder="127.0.0.1"
                              value={f.remoteHost}
                              onChange={(e) => setForward(i, { remoteHost: e.target.value })}
                            />
                            <PortField
                              className="fwd-port"
                              label={t('server.fwdRemotePort')}
                              placeholder="5173"
                              value={f.remotePort}
                              onChange={(remotePort) => setForward(i, { remotePort })}
                            />
                            <button
                              type="button"
                              className="btn fwd-delete"
                              title={t('common.delete')}
                              onClick={() => setDraft((d) => ({ ...d, forwards: (d.forwards ?? []).filter((_, j) => j !== i) }))}
                            >
                              ×
                            </button>
                          </div>
                        ))}
                        <button
                          type="button"
                          className="btn fwd-add"
                          onClick={() => setDraft((d) => ({ ...d, forwards: [...(d.forwards ?? []), newForwardRow()] }))}
                        >
                          + {t('server.fwdAdd')}
                        </button>
                        <div className="field-hint">{t('server.fwdHint')}</div>
                      </>
                    )}
                  </Field>
                  <Field label={t('server.jump')} wide>
                    <select
                      name="jump"
                      className={jumpMissing ? 'jump-missing' : undefined}
                      value={draft.jump ?? ''}
                      onChange={(e) => update({ jump: e.target.value || null })}
                    >
                      <option value="">{t('server.jumpNone')}</option>
                      {jumpMissing && <option value={draft.jump ?? ''}>{t('server.jumpMissing', { name: draft.jump ?? '' })}</option>}
                      {jumpChoices.map((j) => (
                        <option key={j.id} value={j.id}>
                          {`${j.name || j.host} (${j.user}@${j.host})`}
                        </option>
                      ))}
                    </select>
                  </Field>
                  <Field label={t('server.term')}>
                    {plainText('term')}
                  </Field>
                  <Field label={t('server.quorPreset')}>
                    {(id) => (
                      <label className="check">
                        <input
                          type="checkbox"
                          id={id}
                          name="applyQuorPreset"
                          checked={draft.applyQuorPreset ?? false}
                          onChange={(e) => update({ applyQuorPreset: e.target.checked })}
                        />
                        {t('server.quorPresetDesc')}
                      </label>
                    )}
                  </Field>
                </>
              )}
            </>
          )}
        </div>
        {notice && (
          <p className="editor-notice" role="alert">
            {t(notice === 'entryGone' ? 'server.entryGone' : 'server.changedOnDisk')}
          </p>
        )}
        <div className="modal-actions">
          <button type="button" className="btn" onClick={close}>
            {t('common.cancel')}
          </button>
          <button type="button" className="btn btn-primary" disabled={saving} onClick={() => void save()}>
            {saving ? t('server.saving') : t('common.save')}
          </button>
        </div>
      </div>
    </ModalBackdrop>
  );
}
