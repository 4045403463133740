// @vitest-environment jsdom
import { act } from 'react';
import { createRoot } from 'react-dom/client';
import { afterEach, describe, expect, it, vi } from 'vitest';
import type { PaneController } from './controller';
import { SearchBox } from './SearchBox';

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

const container = document.createElement('div');
document.body.append(container);
const root = createRoot(container);
afterEach(() => act(() => root.render(null)));

function mount() {
  const ctrl = { setSearchText: vi.fn(), searchNext: vi.fn(), searchPrevious: vi.fn(), closeSearch: vi.fn() };
  act(() => root.render(<SearchBox ctrl={ctrl as unknown as PaneController} text="needle" />));
  const box = container.querySelector('.term-search')!;
  return { ctrl, input: box.querySelector('input')!, buttons: [...box.querySelectorAll('button')] };
}

const press = (el: Element, key: string, init: KeyboardEventInit = {}) =>
  act(() => void el.dispatchEvent(new KeyboardEvent('keydown', { key, bubbles: true, cancelable: true, ...init })));

describe('the search box', () => {
  it('opens with the focus in its field and the caret after the last query, nothing selected', () => {
    const { input } = mount();
    expect(document.activeElement).toBe(input);
    expect([input.selectionStart, input.selectionEnd]).toEqual([6, 6]);
  });

  it('closes on Escape wherever the focus is in it: the field and its ↑, ↓ and × buttons', () => {
    const { ctrl, input, buttons } = mount();
    expect(buttons.map((b) => b.textContent)).toEqual(['↑', '↓', '×']);
    for (const el of [input, ...buttons]) {
      el.focus();
      press(el, 'Escape');
    }
    expect(ctrl.closeSearch).toHaveBeenCalledTimes(4);
    // Not while an input method composes.
    press(input, 'Escape', { isComposing: true });
    expect(ctrl.closeSearch).toHaveBeenCalledTimes(4);
  });

  it('finds the next match on Enter and the previous one on Shift+Enter in its field', () => {
    const { ctrl, input } = mount();
    press(input, 'Enter');
    press(input, 'Enter', { shiftKey: true });
    expect([ctrl.searchNext.mock.calls.length, ctrl.searchPrevious.mock.calls.length]).toEqual([1, 1]);
    expect(ctrl.closeSearch).not.toHaveBeenCalled();
  });
});
