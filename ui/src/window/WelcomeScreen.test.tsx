// @vitest-environment jsdom
import { act } from 'react';
import { createRoot } from 'react-dom/client';
import { afterEach, beforeEach, expect, it, vi } from 'vitest';
import { WelcomeScreen } from './WelcomeScreen';

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

const container = document.createElement('div');
document.body.append(container);
const root = createRoot(container);
let focused = true;

beforeEach(() => {
  vi.useFakeTimers();
  vi.spyOn(document, 'hasFocus').mockImplementation(() => focused);
});
afterEach(() => {
  act(() => root.render(null));
  vi.useRealTimers();
  vi.restoreAllMocks();
});

it('blinks its caret while the window has the focus, and neither blinks nor wakes without it', () => {
  focused = false;
  act(() => root.render(<WelcomeScreen />));
  const lit = () => !container.querySelector('.welcome-caret')!.classList.contains('off');
  expect(vi.getTimerCount()).toBe(0);

  focused = true;
  act(() => void window.dispatchEvent(new Event('focus')));
  const looks: boolean[] = [];
  for (let i = 0; i < 4; i++) {
    act(() => void vi.advanceTimersByTime(550));
    looks.push(lit());
  }
  expect(looks).toEqual([false, true, false, true]);

  act(() => void vi.advanceTimersByTime(550));
  focused = false;
  act(() => void window.dispatchEvent(new Event('blur')));
  expect(lit()).toBe(true);
  expect(vi.getTimerCount()).toBe(0);

  act(() => root.render(null));
  act(() => void window.dispatchEvent(new Event('focus')));
  expect(vi.getTimerCount()).toBe(0);
});
