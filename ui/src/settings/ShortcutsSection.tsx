// The configurable shortcuts: each row shows its binding and captures a new one from the next
// key press; the fixed keys are listed below them.
import { useEffect } from 'react';
import { useTranslate } from '../store/useTranslate';
import { formatCombo, type ShortcutAction } from '../keys/combos';
import { appStore } from '../store/appStore';
import { Group, Hint } from './controls';
import {
  FIXED_SHORTCUTS,
  SETTINGS_TOASTS,
  SHORTCUT_ROWS,
  bindingView,
  captureKey,
  hasCustomBinding,
  resetBinding,
} from './model';
import type { SectionProps } from './sectionProps';

export interface ShortcutsSectionProps extends SectionProps {
  capturing: ShortcutAction | null;
  setCapturing: (action: ShortcutAction | null) => void;
}

export function ShortcutsSection({ shown, update, capturing, setCapturing }: ShortcutsSectionProps) {
  const t = useTranslate();
  const keybinds = shown.keybinds;
  const reset = (action: ShortcutAction): void => {
    const outcome = resetBinding(action, appStore.getState().settings?.keybinds ?? keybinds);
    outcome.moved.forEach(() => moved(outcome.combo));
    update({ keybinds: outcome.keybinds });
  };
  const moved = (combo: string): void =>
    appStore.getState().showToast(t('settings.keyReassigned', { key: formatCombo(combo) }), SETTINGS_TOASTS.keyReassignedMs, 'plain');

  // Sees every key before anything else on the page (the modal stack takes Escape first, which
  // ends the capture through its layer) and keeps it from everything else.
  useEffect(() => {
    if (capturing === null) return;
    const onKey = (e: KeyboardEvent): void => {
      e.preventDefault();
      e.stopImmediatePropagation();
      const s = appStore.getState();
      const outcome = captureKey(e, capturing, s.settings?.keybinds ?? {});
      switch (outcome.kind) {
        case 'ignore':
          return;
        case 'stop':
          break;
        case 'reserved':
          s.showToast(t('settings.keyReserved'), SETTINGS_TOASTS.keyReservedMs, 'warn');
          break;
        case 'bind':
          outcome.moved.forEach(() => moved(outcome.combo));
          update({ keybinds: outcome.keybinds });
          break;
      }
      setCapturing(null);
    };
    // A button activated by Space acts on the release: the release of a captured key must not
    // press the button under the focus.
    const onKeyUp = (e: KeyboardEvent): void => {
      e.preventDefault();
      e.stopImmediatePropagation();
    };
    window.addEventListener('keydown', onKey, true);
    window.addEventListener('keyup', onKeyUp, true);
    return () => {
      window.removeEventListener('keydown', onKey, true);
      window.removeEventListener('keyup', onKeyUp, true);
    };
  }, [capturing, setCapturing, t, update]);

  return (
    <>
      <Group title={t('settings.shortcuts')}>
        <Hint>{t('settings.scHint')}</Hint>
        <div className="shortcut-rows">
          {SHORTCUT_ROWS.map(([action, label]) => {
            const here = capturing === action;
            const view = bindingView(action, keybinds, here);
            return (
              <div key={action} className="shortcut-row" data-action={action}>
                <span className="set-label">{t(label)}</span>
                <span className={`shortcut-combo ${view.kind}`}>
                  {view.kind === 'capturing'
                    ? t('settings.scPress')
                    : view.kind === 'unbound'
                      ? t('settings.keyUnbound')
                      : formatCombo(view.combo)}
                </span>
                <button type="button" className="btn sc-change" onClick={() => setCapturing(here ? null : action)}>
                  {here ? t('common.cancel') : t('settings.scChange')}
                </button>
                {hasCustomBinding(action, keybinds) && !here && (
                  <button
                    type="button"
                    className="btn sc-reset"
                    onClick={() => reset(action)}
                  >
                    {t('settings.scReset')}
                  </button>
                )}
              </div>
            );
          })}
        </div>
      </Group>
      <Group title={t('settings.scFixed')}>
        <div className="shortcut-rows fixed">
          {FIXED_SHORTCUTS.map(([keys, label]) => (
            <div key={label} className="shortcut-row">
              <span className="set-label">{t(label)}</span>
              <span className="shortcut-combo">{keys}</span>
            </div>
          ))}
        </div>
      </Group>
    </>
  );
}
