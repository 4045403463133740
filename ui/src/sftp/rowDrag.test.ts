// @vitest-environment jsdom
import { afterEach, beforeEach, expect, it, vi } from 'vitest';
import { createRowDrag, type RowDragView } from './rowDrag';
import type { PaneId } from './paneFs';

let under: Element | null;
let views: (RowDragView | null)[];
let drops: [PaneId, string[]][];

beforeEach(() => {
  document.body.innerHTML = '<div data-pane="local"><i id="l"></i></div><div data-pane="remote"><i id="r"></i></div>';
  under = null;
  views = [];
  drops = [];
});

// A drag that ends over a pane waits a moment for the click that ends it; take that click here,
// so that no wait outlives its test's window.
afterEach(() => document.body.click());

const start = (from: PaneId, paths = ['/a', '/b']) => {
  const drag = createRowDrag(
    (v) => views.push(v),
    (f, p) => drops.push([f, p]),
    { win: window, body: () => document.body, elementAt: () => under },
  );
  drag.press(from, paths, { button: 0, clientX: 0, clientY: 0 });
  return drag;
};
const fire = (type: string, x: number, y: number) => window.dispatchEvent(new MouseEvent(type, { clientX: x, clientY: y }));

it('starts at 6 px, follows the pointer over the panes and hands the rows to the other pane', () => {
  start('local');
  under = document.getElementById('l');
  fire('pointermove', 3, 5); // 5.8 px: not yet
  expect(views).toEqual([]);
  fire('pointermove', 0, 6);
  expect(document.body.classList.contains('sftp-dragging')).toBe(true);
  under = document.getElementById('r');
  fire('pointermove', 40, 6);
  expect(views.at(-1)).toEqual({ from: 'local', paths: ['/a', '/b'], x: 40, y: 6, over: 'remote' });
  fire('pointerup', 40, 6);
  expect([views.at(-1), drops]).toEqual([null, [['local', ['/a', '/b']]]]);
  expect(document.body.classList.contains('sftp-dragging')).toBe(false);

  // The click that ends the drag selects nothing; the next one goes through.
  const clicked = vi.fn();
  document.getElementById('r')!.addEventListener('click', clicked);
  document.getElementById('r')!.click();
  document.getElementById('r')!.click();
  expect(clicked).toHaveBeenCalledTimes(1);
});

it.each([
  ['released over its own pane', 'r', 'pointerup'],
  ['cancelled over the other pane', 'l', 'pointercancel'],
])('drops nothing when %s', (_name, at, end) => {
  start('remote');
  fire('pointermove', 0, 20);
  under = document.getElementById(at);
  fire(end, 0, 20);
  expect(drops).toEqual([]);
  fire('pointerup', 0, 20); // its listeners are gone
  expect(views.filter((v) => v === null).length).toBe(1);
});
