// The fields of the dialogs: a labelled field, and the editor's composite ones: the start-up
// command with its menu of ready-made commands, the colour tag, and the group (an existing one,
// or a new name typed in place).
import { useEffect, useId, useLayoutEffect, useMemo, useRef, useState, type CSSProperties, type ReactNode, type Ref } from 'react';
import { TAG_COLORS } from '../serverEntries';
import type { TranslateFn } from '../i18n/translate';
import { tieFirstControl } from '../lib/tiedLabel';
import type { ServerKind } from '../model/records';
import { useAppStore } from '../store/appStore';
import { groupChoices, presetsFor } from './serverDraft';

export interface FieldProps {
  label: string;
  // Across both columns of the editor's grid.
  wide?: boolean;
  className?: string;
  // The label names a group of controls (each refers to it by `aria-labelledby`), not one.
  group?: boolean;
  ref?: Ref<HTMLDivElement>;
  // The control first, then what goes below it; or, for a control wrapped with others (a
  // button beside it), a function given the id to put on the control (or, for a group, the
  // label's id).
  children: ReactNode | ((id: string) => ReactNode);
}

// A label over its control, tied to it (see tieFirstControl).
export function Field({ label, wide, className, group, ref, children }: FieldProps) {
  const ownId = useId();
  const cls = ['field', wide ? 'wide' : '', className ?? ''].filter(Boolean).join(' ');
  if (typeof children === 'function') {
    return (
      <div className={cls} ref={ref}>
        {group ? <label id={ownId}>{label}</label> : <label htmlFor={ownId}>{label}</label>}
        {children(ownId)}
      </div>
    );
  }
  const { id, control, rest } = tieFirstControl(children, ownId);
  return (
    <div className={cls} ref={ref}>
      <label htmlFor={id}>{label}</label>
      {control}
      {rest}
    </div>
  );
}

const MENU = { gap: 4, margin: 8, preferBelow: 280, minHeight: 120, maxHeight: 320 } as const;

interface Rect {
  top: number;
  bottom: number;
  left: number;
  width: number;
}

// Below when there is room enough (or more room than above), else above; as wide as the row.
export function placePresetMenu(row: Rect, windowHeight: number): CSSProperties {
  const below = windowHeight - row.bottom - MENU.margin;
  const above = row.top - MENU.margin;
  const down = below >= MENU.preferBelow || below >= above;
  const maxHeight = Math.min(MENU.maxHeight, Math.max(MENU.minHeight, down ? below : above));
  const style: CSSProperties = { position: 'fixed', left: row.left, width: row.width, maxHeight, zIndex: 60 };
  if (down) style.top = row.bottom + MENU.gap;
  else style.bottom = windowHeight - (row.top - MENU.gap);
  return style;
}

export interface StartupCommandFieldProps {
  value: string;
  onChange: (value: string) => void;
  kind: ServerKind;
  label: string;
  t: TranslateFn;
}

export function StartupCommandField({ value, onChange, kind, label, t }: StartupCommandFieldProps) {
  const field = useRef<HTMLDivElement | null>(null);
  const row = useRef<HTMLDivElement | null>(null);
  const [menu, setMenu] = useState<CSSProperties | null>(null);
  const [help, setHelp] = useState<string | null>(null);

  useEffect(() => {
    if (!menu) return;
    const outside = (e: Event): void => {
      if (!(e.target instanceof Node) || !field.current?.contains(e.target)) setMenu(null);
    };
    const close = (): void => setMenu(null);
    window.addEventListener('mousedown', outside, true);
    window.addEventListener('scroll', outside, true);
    window.addEventListener('resize', close);
    return () => {
      window.removeEventListener('mousedown', outside, true);
      window.removeEventListener('scroll', outside, true);
      window.removeEventListener('resize', close);
    };
  }, [menu]);

  const toggle = (): void => {
    if (menu || !row.current) {
      setMenu(null);
      return;
    }
    setHelp(null);
    setMenu(placePresetMenu(row.current.getBoundingClientRect(), window.innerHeight));
  };

  return (
    <Field label={label} wide className="startup-field" ref={field}>
      {(id) => (
        <>
          <div className="startup-row" ref={row}>
            <input
              type="text"
              id={id}
              value={value}
              spellCheck={false}
              placeholder={kind === 'local' ? 'claude' : 'tmux new -A -s main'}
              onChange={(e) => onChange(e.target.value)}
            />
            <button
              type="button"
              className={`btn preset-btn${menu ? ' active' : ''}`}
              title={t('preset.pick')}
              onClick={toggle}
            >
              ⚡
            </button>
          </div>
          {kind === 'local' && <div className="field-hint">{t('server.startupHintLocal')}</div>}
          {menu && (
            <div className="preset-menu" style={menu}>
              {presetsFor(kind).map((p) => (
                <div key={p.command} className="preset-item">
                  <div className="preset-line">
                    <button
                      type="button"
                      className="preset-pick"
                      data-command={p.command}
                      onClick={() => {
                        onChange(p.command);
                        setMenu(null);
                      }}
                    >
                      <b>{t(p.label)}</b>
                      <code>{p.command}</code>
                    </button>
                    <button
                      type="button"
                      className={`preset-help-btn${help === p.command ? ' active' : ''}`}
                      title={t('preset.help')}
                      onClick={() => setHelp((h) => (h === p.command ? null : p.command))}
                    >
                      ?
                    </button>
                  </div>
                  {help === p.command && <div className="preset-help">{t(p.help)}</div>}
                </div>
              ))}
            </div>
          )}
        </>
      )}
    </Field>
  );
}

export interface ColorTagPickerProps {
  value: string | null | undefined;
  onChange: (color: string | null) => void;
  label: string;
  noneLabel: string;
}

export function ColorTagPicker({ value, onChange, label, noneLabel }: ColorTagPickerProps) {
  return (
    <Field label={label} group>
      {(id) => (
        <div className="color-tags" role="group" aria-labelledby={id}>
          <button
            type="button"
            className={`color-tag none${value ? '' : ' selected'}`}
            title={noneLabel}
            aria-label={noneLabel}
            aria-pressed={!value}
            onClick={() => onChange(null)}
          >
            ×
          </button>
          {TAG_COLORS.map((c) => (
            <button
              key={c}
              type="button"
              className={`color-tag${value === c ? ' selected' : ''}`}
              style={{ background: c }}
              title={c}
              aria-label={c}
              aria-pressed={value === c}
              data-color={c}
              onClick={() => onChange(c)}
            />
          ))}
        </div>
      )}
    </Field>
  );
}

export interface GroupPickerProps {
  value: string;
  onChange: (name: string | null) => void;
  label: string;
  t: TranslateFn;
}

const NEW_GROUP = '\u0000new';

export function GroupPicker({ value, onChange, label, t }: GroupPickerProps) {
  const folders = useAppStore((s) => s.folders);
  const servers = useAppStore((s) => s.servers);
  const choices = useMemo(() => groupChoices(folders, servers), [folders, servers]);
  const [typing, setTyping] = useState(false);
  const [focusInput, setFocusInput] = useState(false);
  const input = useRef<HTMLInputElement | null>(null);
  const selecting = choices.length > 0 && !typing && (value === '' || choices.includes(value));

  useLayoutEffect(() => {
    if (focusInput && !selecting) {
      input.current?.focus();
      setFocusInput(false);
    }
  }, [focusInput, selecting]);

  return (
    <Field label={label}>
      {(id) =>
        selecting ? (
          <select
            id={id}
            value={value}
            onChange={(e) => {
              const v = e.target.value;
              if (v === NEW_GROUP) {
                setTyping(true);
                setFocusInput(true);
                onChange(null);
              } else onChange(v || null);
            }}
          >
            <option value="">{t('server.folderNone')}</option>
            {choices.map((c) => (
              <option key={c} value={c}>
                {c}
              </option>
            ))}
            <option value={NEW_GROUP}>{t('server.folderNew')}</option>
          </select>
        ) : (
          <div className="group-typing">
            <input
              ref={input}
              id={id}
              type="text"
              value={value}
              placeholder={t('server.folderPlaceholder')}
              onChange={(e) => onChange(e.target.value || null)}
            />
            {choices.length > 0 && (
              <button
                type="button"
                className="btn group-pick"
                title={t('server.folderPick')}
                onClick={() => {
                  setTyping(false);
                  if (!choices.includes(value)) onChange(null);
                }}
              >
                ▾
              </button>
            )}
          </div>
        )
      }
    </Field>
  );
}
