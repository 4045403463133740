// @vitest-environment jsdom
import { act } from 'react';
import { createRoot } from 'react-dom/client';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { newAdhocEntry } from '../serverEntries';
import { appStore } from '../store/appStore';
import { TabBar } from './TabBar';

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

const container = document.createElement('div');
document.body.append(container);
const root = createRoot(container);

const tabEl = (id: string) => container.querySelector(`.tab[data-tab-id="${id}"]`) as HTMLElement;
const titles = () => [...container.querySelectorAll('.tab .tab-title')].map((e) => e.textContent);
const menuItem = (key: string) => container.querySelector(`.tab-menu [data-item="${key}"]`) as HTMLButtonElement;

function fire(el: Element, type: string, init: MouseEventInit = {}): void {
  const Ctor = type.startsWith('pointer') && typeof PointerEvent !== 'undefined' ? PointerEvent : MouseEvent;
  act(() => void el.dispatchEvent(new Ctor(type, { bubbles: true, cancelable: true, ...init })));
}

function key(el: Element, k: string): void {
  act(() => void el.dispatchEvent(new KeyboardEvent('keydown', { key: k, bubbles: true, cancelable: true })));
}

let local = '';
let quick = '';

beforeEach(() => {
  appStore.getState().setLocale('en');
  local = appStore.getState().openLocalTab('api');
  quick = appStore.getState().openSshTab(newAdhocEntry({ user: 'me', host: 'box', port: 22 }));
  act(() => root.render(<TabBar />));
});

afterEach(() => {
  act(() => root.render(null));
  appStore.getState().closeAllTabs();
});

describe('tab bar', () => {
  it('renames on double click; blank text and Escape keep the title', () => {
    const rename = (text: string, how: 'Enter' | 'Escape' | 'blur') => {
      fire(tabEl(local).querySelector('.tab-title')!, 'dblclick');
      const input = tabEl(local).querySelector('input') as HTMLInputElement;
      expect(input.value).toBe(appStore.getState().tabs[0].title);
      input.value = text;
      if (how === 'blur') act(() => input.blur());
      else key(input, how);
      expect(tabEl(local).querySelector('input')).toBeNull();
    };
    rename('   ', 'Enter');
    expect(titles()[0]).toBe('api');
    rename('web', 'Escape');
    expect(titles()[0]).toBe('api');
    rename('  web  ', 'blur');
    expect(titles()[0]).toBe('web');
  });

  it('offers pinning only where a tab can be pinned, and closing only where there is something to close', () => {
    fire(tabEl(quick), 'contextmenu', { clientX: 40, clientY: 10 });
    expect(appStore.getState().activeTabId).toBe(quick);
    expect(menuItem('pin').disabled).toBe(true);
    expect(menuItem('pin').title).toBe('Only saved servers can be pinned');
    expect(menuItem('closeRight').disabled).toBe(true);
    expect(menuItem('closeOthers').disabled).toBe(false);

    fire(document.body, 'mousedown');
    expect(container.querySelector('.tab-menu')).toBeNull();

    fire(tabEl(local), 'contextmenu', { clientX: 10, clientY: 10 });
    expect(menuItem('pin').textContent).toBe('Pin tab');
    act(() => menuItem('pin').click());
    expect(appStore.getState().settings?.pinnedServers).toEqual(['local']);
    expect(tabEl(local).querySelector('.tab-pin')).not.toBeNull();

    fire(tabEl(local), 'contextmenu', { clientX: 10, clientY: 10 });
    act(() => menuItem('closeOthers').click());
    expect(titles()).toEqual(['api']);
    fire(tabEl(local), 'contextmenu', { clientX: 10, clientY: 10 });
    expect(menuItem('closeOthers').disabled).toBe(true);
    act(() => menuItem('pin').click());
    expect(appStore.getState().settings?.pinnedServers).toEqual([]);
  });

  it('takes the keys while its menu is open: Escape closes it there, and the keys go back where they were', () => {
    // What has the keys before the right-click: a terminal's keyboard input, say.
    const terminal = document.createElement('textarea');
    document.body.append(terminal);
    const typed: string[] = [];
    terminal.addEventListener('keydown', (e) => typed.push(e.key));
    terminal.focus();
    const tipped = () => [...container.querySelectorAll('.tab')].filter((t) => t.hasAttribute('title')).length;
    expect(tipped()).toBe(2);

    // The right press does not take the focus from it (its default action is what would); the
    // menu, once open, does.
    const press = new MouseEvent('mousedown', { bubbles: true, cancelable: true, button: 2 });
    act(() => void tabEl(local).dispatchEvent(press));
    expect(press.defaultPrevented).toBe(true);
    fire(tabEl(local), 'contextmenu', { clientX: 10, clientY: 10 });
    const menu = container.querySelector('.tab-menu')!;
    expect(document.activeElement).toBe(menu);
    expect(tipped()).toBe(0); // no tab's tooltip over the menu

    key(menu, 'Escape');
    expect(container.querySelector('.tab-menu')).toBeNull();
    expect(document.activeElement).toBe(terminal);
    expect(tipped()).toBe(2);
    // Escape also closes it with the focus left elsewhere, and reaches nothing under it.
    fire(tabEl(quick), 'contextmenu', { clientX: 40, clientY: 10 });
    terminal.focus();
    key(terminal, 'Escape');
    expect(container.querySelector('.tab-menu')).toBeNull();
    expect(typed).toEqual([]);
    terminal.remove();
  });

  it('activates a tab on any button, and marks its dot by status', () => {
    expect(appStore.getState().activeTabId).toBe(quick);
    fire(tabEl(local), 'pointerdown', { button: 1 });
    expect(appStore.getState().activeTabId).toBe(local);
    expect(tabEl(local).className).toContain('active');
    expect(tabEl(quick).querySelector('.dot')!.className).toBe('dot connecting');
  });
});
