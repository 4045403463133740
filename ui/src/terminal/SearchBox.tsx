// The pane's search box: incremental search forward as the text changes, Enter for the next
// match, Shift+Enter for the previous one, Escape to close.
import { useEffect, useRef } from 'react';
import { useTranslate } from '../store/useTranslate';
import type { PaneController } from './controller';
import { isComposing } from '../lib/composing';

export function SearchBox({ ctrl, text }: { ctrl: PaneController; text: string }) {
  const t = useTranslate();
  const input = useRef<HTMLInputElement>(null);
  // The field opens with the caret after the last query, nothing selected: on X11 a selected
  // text becomes the primary selection, and opening the box must not take that from what the
  // user last selected (a middle click would then paste the query).
  useEffect(() => {
    const field = input.current;
    if (!field) return;
    const end = field.value.length;
    field.setSelectionRange(end, end);
    field.focus();
  }, []);
  return (
    <div
      className="term-search"
      onMouseDown={(e) => e.stopPropagation()}
      // Escape closes the box from anywhere in it, its buttons included.
      onKeyDown={(e) => {
        if (e.key !== 'Escape' || isComposing(e.nativeEvent)) return;
        e.preventDefault();
        ctrl.closeSearch();
      }}
    >
      <input
        ref={input}
        value={text}
        placeholder={t('term.find')}
        spellCheck={false}
        onChange={(e) => ctrl.setSearchText(e.target.value)}
        onKeyDown={(e) => {
          if (isComposing(e.nativeEvent) || e.key !== 'Enter') return;
          e.preventDefault();
          if (e.shiftKey) ctrl.searchPrevious();
          else ctrl.searchNext();
        }}
      />
      <button type="button" onClick={() => ctrl.searchPrevious()}>
        ↑
      </button>
      <button type="button" onClick={() => ctrl.searchNext()}>
        ↓
      </button>
      <button type="button" onClick={() => ctrl.closeSearch()}>
        ×
      </button>
    </div>
  );
}
