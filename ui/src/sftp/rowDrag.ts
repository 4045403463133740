// Dragging rows from one pane to the other. A press arms the drag; it starts once the pointer
// has moved 6 px, follows the pointer with a ghost, and on release over the other pane hands
// the paths over. The click that ends a drag is swallowed, so it cannot select the row under
// the pointer.
import { browserDragEnv, followPointer, swallowNextClick, type DragEnv } from '../interaction/dragEnv';
import type { PaneId } from './paneFs';

export const ROW_DRAG = { startPx: 6, clickSwallowMs: 400, bodyClass: 'sftp-dragging' } as const;

export interface RowDragView {
  from: PaneId;
  paths: string[];
  x: number;
  y: number;
  over: PaneId | null;
}

function paneAt(env: DragEnv, x: number, y: number): PaneId | null {
  const pane = env.elementAt(x, y)?.closest('[data-pane]')?.getAttribute('data-pane');
  return pane === 'local' || pane === 'remote' ? pane : null;
}

export function createRowDrag(
  publish: (view: RowDragView | null) => void,
  onDrop: (from: PaneId, paths: string[]) => void,
  env: DragEnv = browserDragEnv(),
) {
  let end: (() => void) | null = null;

  // `paths` is what the drag carries: the pane's selection when the pressed row is in it,
  // else the pressed row alone.
  function press(from: PaneId, paths: string[], e: { button: number; clientX: number; clientY: number }): void {
    if (e.button !== 0 || end || paths.length === 0) return;
    const start = { x: e.clientX, y: e.clientY };
    let view: RowDragView | null = null;

    const move = (ev: PointerEvent): void => {
      if (!view) {
        const dx = ev.clientX - start.x;
        const dy = ev.clientY - start.y;
        if (dx * dx + dy * dy < ROW_DRAG.startPx * ROW_DRAG.startPx) return;
        env.body().classList.add(ROW_DRAG.bodyClass);
      }
      view = { from, paths, x: ev.clientX, y: ev.clientY, over: paneAt(env, ev.clientX, ev.clientY) };
      publish(view);
    };
    const finish = (ev: PointerEvent, cancelled: boolean): void => {
      stop();
      if (!view) return;
      const dropped = cancelled ? null : paneAt(env, ev.clientX, ev.clientY);
      publish(null);
      if (!cancelled) swallowNextClick(env, ROW_DRAG.clickSwallowMs);
      if (dropped !== null && dropped !== from) onDrop(from, paths);
    };
    const up = (ev: PointerEvent): void => finish(ev, false);
    const cancel = (ev: PointerEvent): void => finish(ev, true);
    const stopFollowing = followPointer(env, ROW_DRAG.bodyClass, { move, up, cancel });
    const stop = (): void => {
      stopFollowing();
      end = null;
    };
    end = stop;
  }

  return {
    press,
    dispose(): void {
      end?.();
    },
  };
}
