// @vitest-environment jsdom
import { act } from 'react';
import { createRoot } from 'react-dom/client';
import { afterEach, describe, expect, it } from 'vitest';
import { useMenuPosition, type Point } from './menuPosition';
import { useDragReorder } from './dragReorder';

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

function Menu({ at }: { at: Point | null }) {
  const { menuRef, menuPos } = useMenuPosition(at);
  if (!menuPos) return null;
  return (
    <div id="menu" ref={(el) => void (menuRef.current = el)} style={{ left: menuPos.x, top: menuPos.y }}>
      <button type="button" id="item" title="Only saved servers can be pinned" />
    </div>
  );
}

function Rows({ log }: { log: string[] }) {
  const { dragId, startProps } = useDragReorder({
    axis: 'y',
    onMove: () => {},
    onCommit: (id) => log.push(`commit ${id}`),
    onTap: (id) => log.push(`tap ${id}`),
  });
  return <div id="row" data-dragging={dragId ?? ''} data-reorder-id="a" {...startProps('a')} />;
}

describe('interaction hooks', () => {
  const container = document.createElement('div');
  document.body.append(container);
  const root = createRoot(container);
  afterEach(() => act(() => root.render(null)));

  it('corrects the menu position before paint and again when the position changes', () => {
    HTMLElement.prototype.getBoundingClientRect = () => ({ width: 200, height: 100 }) as DOMRect;
    Object.assign(window, { innerWidth: 800, innerHeight: 600 });
    const style = () => document.getElementById('menu')?.getAttribute('style');
    act(() => root.render(<Menu at={{ x: 790, y: 590 }} />));
    expect(style()).toBe('left: 590px; top: 490px;');
    act(() => root.render(<Menu at={{ x: 20, y: 30 }} />));
    expect(style()).toBe('left: 20px; top: 30px;');
    act(() => root.render(<Menu at={null} />));
    expect(style()).toBeUndefined();
  });

  it("holds the page's tooltips back while a menu is open, but for the menu's own", () => {
    const tab = document.createElement('div');
    const other = document.createElement('div');
    tab.title = 'home — /tmp';
    other.title = 'Close';
    document.body.append(tab, other);
    const item = () => document.getElementById('item');

    act(() => root.render(<Menu at={{ x: 5, y: 5 }} />));
    expect([tab.getAttribute('title'), other.getAttribute('title')]).toEqual([null, null]);
    expect(item()?.title).toBe('Only saved servers can be pinned');
    act(() => root.render(<Menu at={{ x: 9, y: 9 }} />)); // moved, still open
    expect(tab.hasAttribute('title')).toBe(false);
    other.title = 'Close tab'; // set anew while held

    act(() => root.render(<Menu at={null} />));
    expect([tab.title, other.title]).toEqual(['home — /tmp', 'Close tab']);
    expect(document.querySelectorAll('[data-held-title]')).toHaveLength(0);
    tab.remove();
    other.remove();
  });

  it('publishes the dragged id while a drag runs and commits on release', () => {
    const log: string[] = [];
    document.elementFromPoint = () => null; // jsdom does no hit testing
    act(() => root.render(<Rows log={log} />));
    const row = document.getElementById('row')!;
    const fire = (type: string, y: number) =>
      act(() => void window.dispatchEvent(new MouseEvent(type, { clientX: 0, clientY: y })));
    act(() => void row.dispatchEvent(new MouseEvent('pointerdown', { bubbles: true, button: 0, clientX: 0, clientY: 0 })));
    fire('pointermove', 20);
    expect(row.dataset.dragging).toBe('a');
    fire('pointerup', 20);
    expect(row.dataset.dragging).toBe('');
    expect(log).toEqual(['commit a']);
    // The click that ends the drag is swallowed, which also ends the wait for it: no timer of
    // the drag outlives the test.
    const clicked: string[] = [];
    row.addEventListener('click', () => clicked.push('click'));
    act(() => void row.dispatchEvent(new MouseEvent('click', { bubbles: true })));
    act(() => void row.dispatchEvent(new MouseEvent('click', { bubbles: true })));
    expect(clicked).toEqual(['click']);
  });
});
