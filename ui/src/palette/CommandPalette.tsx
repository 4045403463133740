// The command palette (Ctrl+K): one line of text narrows every action, snippet, saved server
// and theme, and Enter or a click runs the chosen one.
import { useEffect, useLayoutEffect, useMemo, useRef, useState } from 'react';
import { ModalBackdrop } from '../dialogs/Modal';
import { isComposing } from '../lib/composing';
import { useTranslate } from '../store/useTranslate';
import { appStore, useAppStore } from '../store/appStore';
import { buildPaletteItems, filterPalette, type PaletteItem } from './items';
import './palette.css';

export function CommandPalette() {
  const open = useAppStore((s) => s.paletteOpen);
  // Mounted afresh at each opening: an empty query and the first row selected.
  return open ? <PaletteDialog /> : null;
}

function PaletteDialog() {
  const t = useTranslate();
  const servers = useAppStore((s) => s.servers);
  const snippets = useAppStore((s) => s.snippets);
  const items = useMemo(() => buildPaletteItems(t, servers, snippets, appStore.getState), [t, servers, snippets]);
  const [query, setQuery] = useState('');
  const [selected, setSelected] = useState(0);
  const shown = useMemo(() => filterPalette(items, query), [items, query]);
  const input = useRef<HTMLInputElement | null>(null);
  const list = useRef<HTMLDivElement | null>(null);

  // The key press that opened the palette is still being handled; the focus moves after it.
  useEffect(() => {
    const timer = setTimeout(() => input.current?.focus(), 0);
    return () => clearTimeout(timer);
  }, []);
  useLayoutEffect(() => {
    list.current?.querySelector('.palette-row.selected')?.scrollIntoView?.({ block: 'nearest' });
  }, [selected, shown]);

  const close = (): void => appStore.getState().togglePalette(false);
  const run = (item: PaletteItem): void => {
    close();
    item.run();
  };

  return (
    <ModalBackdrop className="palette-backdrop" onClose={close}>
      <div className="palette">
        <div className="palette-prompt">
          <span className="palette-sigil">›</span>
          <input
            ref={input}
            className="palette-input"
            type="text"
            value={query}
            spellCheck={false}
            placeholder={t('palette.placeholder')}
            onChange={(e) => {
              setQuery(e.target.value);
              setSelected(0);
            }}
            onKeyDown={(e) => {
              if (isComposing(e.nativeEvent)) return;
              if (e.key === 'Escape') {
                e.preventDefault();
                close();
              } else if (e.key === 'ArrowDown') {
                e.preventDefault();
                setSelected((i) => Math.min(i + 1, Math.max(shown.length - 1, 0)));
              } else if (e.key === 'ArrowUp') {
                e.preventDefault();
                setSelected((i) => Math.max(i - 1, 0));
              } else if (e.key === 'Enter') {
                e.preventDefault();
                const item = shown[selected];
                if (item) run(item);
              }
            }}
          />
        </div>
        <div className="palette-list" ref={list} role="listbox">
          {shown.length === 0 ? (
            <div className="palette-empty">{t('palette.noMatch')}</div>
          ) : (
            shown.map((item, i) => (
              <div
                key={item.id}
                className={`palette-row${i === selected ? ' selected' : ''}`}
                role="option"
                aria-selected={i === selected}
                data-item={item.id}
                onMouseMove={() => i !== selected && setSelected(i)}
                onClick={() => run(item)}
              >
                <span className="palette-group">{item.group}</span>
                <span className="palette-label">{item.label}</span>
                {item.hint && <span className="palette-hint">{item.hint}</span>}
              </div>
            ))
          )}
        </div>
      </div>
    </ModalBackdrop>
  );
}
