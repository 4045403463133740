// @vitest-environment jsdom
import { act } from 'react';
import { createRoot } from 'react-dom/client';
import { afterEach, beforeEach, expect, it, vi } from 'vitest';
import { appStore } from '../store/appStore';
import { CommandPalette } from './CommandPalette';

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

const container = document.createElement('div');
const root = createRoot(container);
const s = () => appStore.getState();
const input = () => container.querySelector<HTMLInputElement>('.palette-input')!;
const rows = () => [...container.querySelectorAll('.palette-row')].map((r) => r.getAttribute('data-item'));
const selected = () => container.querySelector('.palette-row.selected')?.getAttribute('data-item');
const key = (k: string) => act(() => void input().dispatchEvent(new KeyboardEvent('keydown', { key: k, bubbles: true, cancelable: true })));
const type = (text: string) =>
  act(() => {
    Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value')!.set!.call(input(), text);
    input().dispatchEvent(new Event('input', { bubbles: true }));
  });

beforeEach(() => {
  vi.useFakeTimers();
  document.body.append(container);
  s().setLocale('en');
  act(() => root.render(<CommandPalette />));
  act(() => s().togglePalette(true));
  act(() => vi.runAllTimers());
});
afterEach(() => {
  act(() => s().togglePalette(false));
  act(() => root.render(null));
  s().closeAllTabs();
  vi.useRealTimers();
});

it('opens empty and focused, and a query that matches nothing shows "No matches" where Enter does nothing', () => {
  expect(document.activeElement).toBe(input());
  expect(selected()).toBe('new-local');
  type('zzqq');
  expect(container.querySelector('.palette-empty')?.textContent).toBe('No matches');
  key('Enter');
  expect(s().paletteOpen).toBe(true);
});

it('moves the selection with the arrows within the list, and Enter closes the palette and runs the row', () => {
  type('split');
  expect(rows()).toEqual(['split-right', 'split-down']);
  key('ArrowUp');
  expect(selected()).toBe('split-right');
  key('ArrowDown');
  key('ArrowDown');
  expect(selected()).toBe('split-down');
  type('new local');
  expect(selected()).toBe('new-local');
  key('Enter');
  expect(s().paletteOpen).toBe(false);
  expect(s().tabs).toHaveLength(1);
});

it('closes on Escape through the modal stack', () => {
  act(() => void window.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', cancelable: true })));
  expect(s().paletteOpen).toBe(false);
  expect(container.querySelector('.palette')).toBeNull();
});

it('gives the keys back to the terminal it was opened from when Escape closes it', () => {
  act(() => s().togglePalette(false));
  const terminal = document.createElement('textarea');
  document.body.append(terminal);
  terminal.focus();
  act(() => s().togglePalette(true));
  act(() => vi.runAllTimers());
  expect(document.activeElement).toBe(input());
  act(() => void input().dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true, cancelable: true })));
  expect(s().paletteOpen).toBe(false);
  expect(document.activeElement).toBe(terminal);
  terminal.remove();
});
