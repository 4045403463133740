// What a pointer drag needs of the page, so that tests can stand in for hit testing, and what
// every drag of the page does with it: follow the pointer from the press to the release, and
// swallow the click that ends the drag.

export interface DragEnv {
  win: Pick<Window, 'addEventListener' | 'removeEventListener'>;
  body: () => HTMLElement;
  elementAt(x: number, y: number): Element | null;
}

export const browserDragEnv = (): DragEnv => ({
  win: window,
  body: () => document.body,
  elementAt: (x, y) => document.elementFromPoint(x, y),
});

export interface PointerHandlers {
  move(e: PointerEvent): void;
  up(e: PointerEvent): void;
  cancel(e: PointerEvent): void;
}

// Listens on the window until the returned stop, which also takes `bodyClass` (put on the body
// once the drag has started) off again.
export function followPointer(env: DragEnv, bodyClass: string, on: PointerHandlers): () => void {
  env.win.addEventListener('pointermove', on.move);
  env.win.addEventListener('pointerup', on.up);
  env.win.addEventListener('pointercancel', on.cancel);
  return () => {
    env.win.removeEventListener('pointermove', on.move);
    env.win.removeEventListener('pointerup', on.up);
    env.win.removeEventListener('pointercancel', on.cancel);
    env.body().classList.remove(bodyClass);
  };
}

// The click that ends a drag would otherwise act on whatever lies under the pointer (connect
// an entry, collapse a group, activate a tab, select a row); one that does not come within
// `withinMs` is not waited for.
export function swallowNextClick(env: DragEnv, withinMs: number): void {
  const swallow = (e: Event): void => {
    e.stopPropagation();
    e.preventDefault();
    done();
  };
  const timer = setTimeout(() => done(), withinMs);
  const done = (): void => {
    clearTimeout(timer);
    env.win.removeEventListener('click', swallow, true);
  };
  env.win.addEventListener('click', swallow, true);
}
