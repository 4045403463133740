// @vitest-environment jsdom
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { createReorderGlide } from './animateReorder';
import { createDragReorder, type DragOptions, type DragView } from './dragReorder';
import { placeMenu } from './menuPosition';

const hostConfirm = vi.hoisted(() => vi.fn());
vi.mock('../bridge/host', () => ({ dialog: { confirm: hostConfirm } }));
const { confirmDialog } = await import('./confirm');

describe('menu placement', () => {
  const viewport = { width: 800, height: 600 };
  const menu = { width: 200, height: 100 };
  it.each([
    ['room on both sides', { x: 100, y: 100 }, menu, { x: 100, y: 100 }],
    ['bottom right corner', { x: 790, y: 590 }, menu, { x: 590, y: 490 }],
    ['exactly at the margin', { x: 594, y: 494 }, menu, { x: 594, y: 494 }],
    ['one pixel past the margin', { x: 595, y: 495 }, menu, { x: 395, y: 395 }],
    ['flipped past the left edge', { x: 150, y: 50 }, { width: 700, height: 100 }, { x: 6, y: 50 }],
    ['taller than the window', { x: 100, y: 300 }, { width: 200, height: 900 }, { x: 100, y: 6 }],
  ])('%s', (_name, at, size, expected) => {
    expect(placeMenu(at, size, viewport)).toEqual(expected);
  });
});

describe('drag reorder', () => {
  let rows: Record<string, HTMLElement>;
  let under: Element | null;
  let calls: string[];
  let views: DragView[];
  let options: Partial<DragOptions>;

  beforeEach(() => {
    vi.useFakeTimers();
    document.body.innerHTML = `
      <div data-drop-zone="group:Prod">
        <div data-reorder-id="a"><span id="a-label">a</span></div>
        <div data-reorder-id="b"></div>
      </div>`;
    rows = {
      a: document.querySelector('[data-reorder-id="a"]')!,
      b: document.querySelector('[data-reorder-id="b"]')!,
    };
    rows.b.getBoundingClientRect = () => ({ left: 0, top: 100, width: 200, height: 40 }) as DOMRect;
    under = null;
    calls = [];
    views = [];
    options = {};
  });
  afterEach(() => vi.useRealTimers());

  function start(id = 'a', button = 0) {
    const ctl = createDragReorder(
      () => ({
        axis: 'y',
        onMove: (d, t, after) => calls.push(`move ${d} ${t} ${after}`),
        onCommit: (d, zone) => calls.push(`commit ${d} ${zone}`),
        onTap: (d) => calls.push(`tap ${d}`),
        ...options,
      }),
      (v) => views.push(v),
      { win: window, body: () => document.body, elementAt: () => under },
    );
    ctl.pointerDown(id, { button, clientX: 10, clientY: 10, pointerId: 1, currentTarget: rows[id] });
    return ctl;
  }
  const fire = (type: string, x = 10, y = 10) => window.dispatchEvent(new MouseEvent(type, { clientX: x, clientY: y }));

  it.each([
    [4, ['tap a']],
    [5, ['commit a null']],
  ])('a press that moves %i px and is released gives %j', (dy, expected) => {
    start();
    fire('pointermove', 10, 10 + dy);
    fire('pointerup');
    expect(calls).toEqual(expected);
  });

  it('moves over the middle of a neighbour, reports the drop zone, commits once and swallows the next click', () => {
    start();
    under = rows.b;
    fire('pointermove', 10, 110);
    expect(document.body.classList.contains('reordering')).toBe(true);
    fire('pointermove', 10, 130);
    under = document.getElementById('a-label');
    fire('pointermove', 10, 20); // over itself: no move
    fire('pointerup');
    expect(calls).toEqual(['move a b false', 'move a b true', 'commit a group:Prod']);
    expect(views.at(-2)).toEqual({ dragId: 'a', dropZone: 'group:Prod' });
    expect(views.at(-1)).toEqual({ dragId: null, dropZone: null });
    expect(document.body.classList.contains('reordering')).toBe(false);

    const clicked = vi.fn();
    rows.b.addEventListener('click', clicked);
    rows.b.click();
    rows.b.click();
    expect(clicked).toHaveBeenCalledTimes(1);
  });

  it('lets clicks through again 400 ms after a drag', () => {
    start();
    fire('pointermove', 10, 40);
    fire('pointerup');
    vi.advanceTimersByTime(400);
    const clicked = vi.fn();
    rows.b.addEventListener('click', clicked);
    rows.b.click();
    expect(clicked).toHaveBeenCalledTimes(1);
  });

  it('reports the drop zone under a target that canMove refuses, without moving', () => {
    options.canMove = () => false;
    start();
    under = rows.b;
    fire('pointermove', 10, 130);
    fire('pointerup');
    expect(calls).toEqual(['commit a group:Prod']);
  });

  it.each([
    ['a right-button press', () => start('a', 2), 'pointerup', []],
    ['a disabled element dragged far', () => ((options.enabled = () => false), start()), 'pointerup', ['tap a']],
    ['a cancelled drag', () => start(), 'pointercancel', []],
  ])('%s', (_name, begin, end, expected) => {
    begin();
    fire('pointermove', 300, 300);
    fire(end);
    expect(calls).toEqual(expected);
    expect(views.at(-1) ?? { dragId: null, dropZone: null }).toEqual({ dragId: null, dropZone: null });
    fire('pointerup'); // listeners are gone
    expect(calls).toEqual(expected);
  });
});

describe('reorder glide', () => {
  const animations: Array<{ el: Element; frames: Keyframe[]; anim: { cancel: () => void; oncancel?: () => void; onfinish?: () => void } }> = [];
  let container: HTMLElement;
  const place = (id: string, left: number, top: number) => {
    const el = container.querySelector<HTMLElement>(`[data-reorder-id="${id}"]`)!;
    Object.defineProperty(el, 'offsetLeft', { value: left, configurable: true });
    Object.defineProperty(el, 'offsetTop', { value: top, configurable: true });
    Object.defineProperty(el, 'offsetParent', { value: container, configurable: true });
    return el;
  };

  beforeEach(() => {
    animations.length = 0;
    document.body.innerHTML = '<ul><li data-reorder-id="a"></li><li data-reorder-id="b"></li></ul>';
    container = document.querySelector('ul')!;
    HTMLElement.prototype.animate = function (this: HTMLElement, frames: Keyframe[]) {
      const anim = {
        cancel: vi.fn(() => anim.oncancel?.()),
        oncancel: undefined as undefined | (() => void),
        onfinish: undefined as undefined | (() => void),
      };
      animations.push({ el: this, frames, anim });
      return anim as unknown as Animation;
    } as typeof HTMLElement.prototype.animate;
  });
  afterEach(() => {
    delete (HTMLElement.prototype as Partial<HTMLElement>).animate;
  });

  it('glides rows that moved a pixel or more from their previous place, restarting an interrupted glide', () => {
    const glide = createReorderGlide();
    place('a', 0, 0);
    place('b', 0, 30);
    glide(container);
    expect(animations).toEqual([]);

    const a = place('a', 0, 30);
    place('b', 0.5, 30); // under a pixel: stays
    glide(container);
    expect(animations.map((x) => [x.el, x.frames[0].transform])).toEqual([[a, 'translate(0px, -30px)']]);
    expect(a.style.pointerEvents).toBe('none');

    place('a', 0, 60);
    glide(container);
    expect(animations[0].anim.cancel).toHaveBeenCalled();
    expect(animations[1].frames[0].transform).toBe('translate(0px, -30px)');
    expect(a.style.pointerEvents).toBe('none'); // still gliding
    animations[1].anim.onfinish?.();
    expect(a.style.pointerEvents).toBe('');
  });

  it('does nothing without element animations', () => {
    delete (HTMLElement.prototype as Partial<HTMLElement>).animate;
    const glide = createReorderGlide();
    place('a', 0, 0);
    glide(container);
    place('a', 0, 50);
    expect(() => glide(container)).not.toThrow();
  });
});

describe('confirmDialog', () => {
  it.each([
    ['OK in the host dialog', () => Promise.resolve(true), false, true],
    ['Cancel in the host dialog', () => Promise.resolve(false), true, false],
    ['the browser box when the host fails', () => Promise.reject('no dialog'), true, true],
  ])('answers %s', async (_name, host, browser, expected) => {
    hostConfirm.mockImplementation(host);
    window.confirm = vi.fn(() => browser);
    await expect(confirmDialog('Delete?')).resolves.toBe(expected);
    expect(hostConfirm).toHaveBeenLastCalledWith('Delete?', { kind: 'warning' });
  });
});
