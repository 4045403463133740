// Language, theme, the terminal font and its sizes. Every change shows in the open terminals at
// once: the store applies it as it merges it.
import { useEffect, useMemo, useRef, type RefObject } from 'react';
import { useModalLayer } from '../dialogs/Modal';
import { isComposing } from '../lib/composing';
import { LANGUAGES, isLocale } from '../i18n/locale';
import { useTranslate } from '../store/useTranslate';
import { appStore, useAppStore } from '../store/appStore';
import { THEMES } from '../themes';
import { Group, Hint, Row, Slider } from './controls';
import { FONT_CHOICES } from './model';
import type { SectionProps } from './sectionProps';

export interface FontListState {
  open: boolean;
  setOpen: (open: boolean) => void;
}

export function AppearanceSection({ shown, update, fontList }: SectionProps & { fontList: FontListState }) {
  const t = useTranslate();
  const locale = useAppStore((s) => s.locale);
  const themeId = useAppStore((s) => s.themeId);
  return (
    <>
      <Group title={t('settings.language')}>
        <select
          name="locale"
          aria-label={t('settings.language')}
          value={locale}
          onChange={(e) => {
            if (isLocale(e.target.value)) appStore.getState().setLocale(e.target.value);
          }}
        >
          {LANGUAGES.map((l) => (
            <option key={l.id} value={l.id}>
              {l.name}
            </option>
          ))}
        </select>
      </Group>
      <Group title={t('settings.theme')}>
        <div className="theme-grid">
          {THEMES.map((theme) => (
            <button
              key={theme.id}
              type="button"
              className={`theme-card${theme.id === themeId ? ' current' : ''}`}
              data-theme-id={theme.id}
              aria-pressed={theme.id === themeId}
              // Applied at once and written to servers.toml with the other settings.
              onClick={() => update({ theme: theme.id })}
            >
              <span
                className="theme-preview"
                style={{ background: `linear-gradient(135deg, ${theme.swatch[0]}, ${theme.swatch[1]})` }}
              />
              <span className="theme-name">{theme.name}</span>
            </button>
          ))}
        </div>
      </Group>
      <Group title={t('settings.font')}>
        <Row label={t('settings.family')} name="font">
          <FontField value={shown.font} onChange={(font) => update({ font })} list={fontList} />
        </Row>
        <Hint>{t('settings.familyHint')}</Hint>
        <Slider
          label={t('settings.size')}
          name="fontSize"
          value={shown.fontSize}
          min={8}
          max={30}
          step={1}
          shown={`${shown.fontSize}px`}
          onChange={(fontSize) => update({ fontSize })}
        />
        <Slider
          label={t('settings.lineHeight')}
          name="lineHeight"
          value={shown.lineHeight}
          min={1}
          max={2}
          step={0.05}
          shown={shown.lineHeight.toFixed(2)}
          onChange={(lineHeight) => update({ lineHeight })}
        />
        <Slider
          label={t('settings.letterSpacing')}
          name="letterSpacing"
          value={shown.letterSpacing}
          min={0}
          max={8}
          step={0.5}
          shown={`${shown.letterSpacing.toFixed(1)}px`}
          onChange={(letterSpacing) => update({ letterSpacing })}
        />
        <Slider
          label={t('settings.termPadBottom')}
          name="termPadBottom"
          value={shown.termPadBottom}
          min={0}
          max={30}
          step={1}
          shown={`${shown.termPadBottom}px`}
          onChange={(termPadBottom) => update({ termPadBottom })}
        />
      </Group>
    </>
  );
}

// The family as typed, with a list of the usual faces, each shown in its own face. The open list
// is a layer of its own on the modal stack: Escape closes the list and leaves the window open.
interface FontFieldProps {
  value: string;
  onChange: (font: string) => void;
  list: FontListState;
  id?: string;
}

function FontField({ value, onChange, list, id }: FontFieldProps) {
  const field = useRef<HTMLDivElement | null>(null);
  // Escape anywhere in the window is meant for the list while it is open.
  const windowArea = useMemo<RefObject<HTMLElement | null>>(
    () => ({
      get current() {
        return field.current?.closest<HTMLElement>('.settings-window') ?? field.current;
      },
    }),
    [],
  );
  const { open, setOpen } = list;
  useModalLayer(open, () => setOpen(false), windowArea, { nonModal: true });
  useEffect(() => {
    if (!open) return;
    const outside = (e: Event): void => {
      if (!(e.target instanceof Node) || !field.current?.contains(e.target)) setOpen(false);
    };
    window.addEventListener('pointerdown', outside, true);
    return () => window.removeEventListener('pointerdown', outside, true);
  }, [open, setOpen]);

  return (
    <div className="font-field" ref={field}>
      <input
        type="text"
        id={id}
        name="font"
        value={value}
        spellCheck={false}
        placeholder="JetBrains Mono"
        onChange={(e) => onChange(e.target.value)}
        onKeyDown={(e) => {
          if (e.key === 'Enter' && !isComposing(e.nativeEvent)) setOpen(false);
        }}
      />
      <button type="button" className={`btn font-pick${open ? ' active' : ''}`} aria-expanded={open} onClick={() => setOpen(!open)}>
        ▾
      </button>
      {open && (
        <div className="font-list" role="listbox">
          {FONT_CHOICES.map((font) => (
            <button
              key={font}
              type="button"
              role="option"
              aria-selected={font === value}
              className={`font-choice${font === value ? ' current' : ''}`}
              style={{ fontFamily: font === 'monospace' ? 'monospace' : `"${font}", monospace` }}
              onClick={() => {
                onChange(font);
                setOpen(false);
              }}
            >
              {font}
            </button>
          ))}
        </div>
      )}
    </div>
  );
}
