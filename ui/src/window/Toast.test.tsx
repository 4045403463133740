// @vitest-environment jsdom
import { act } from 'react';
import { createRoot } from 'react-dom/client';
import { afterEach, beforeEach, expect, it, vi } from 'vitest';
import { appStore } from '../store/appStore';
import { Toast } from './Toast';

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

const container = document.createElement('div');
document.body.append(container);
const root = createRoot(container);
const toast = () => container.querySelector('.toast');

beforeEach(() => vi.useFakeTimers());
afterEach(() => {
  act(() => root.render(null));
  vi.useRealTimers();
});

it('keeps its message while suppressed, shows it again after, and leaves once cleared', () => {
  act(() => root.render(<Toast suppressed={false} />));
  act(() => appStore.getState().showToast('Saved', 4000, 'success'));
  expect(toast()?.className).toBe('toast toast-success');
  expect(toast()?.textContent).toBe('✓Saved');

  act(() => root.render(<Toast suppressed />));
  expect(toast()).toBeNull();
  act(() => void vi.advanceTimersByTime(3000));
  act(() => root.render(<Toast suppressed={false} />));
  expect(toast()?.textContent).toBe('✓Saved');

  act(() => void vi.advanceTimersByTime(1000));
  expect(toast()?.className).toBe('toast toast-success leaving');
  act(() => void vi.advanceTimersByTime(200));
  expect(toast()).toBeNull();
});

it('replaces the message on screen at once', () => {
  act(() => root.render(<Toast suppressed={false} />));
  act(() => appStore.getState().showToast('first', 4000, 'warn'));
  act(() => appStore.getState().showToast('second', 4000, 'plain'));
  expect(toast()?.className).toBe('toast toast-plain');
  expect(toast()?.textContent).toBe('second');
});

it("shows a mark once when the text carries its variant's mark itself", () => {
  act(() => root.render(<Toast suppressed={false} />));
  for (const [text, variant, shown] of [
    ['Copied ✓', 'success', 'Copied ✓'],
    ['복사됨 ✓', 'success', '복사됨 ✓'],
    ['Saved', 'success', '✓Saved'],
    ['Pasted', 'info', '📋Pasted'],
  ] as const) {
    act(() => appStore.getState().showToast(text, 4000, variant));
    expect(toast()?.textContent).toBe(shown);
  }
});
