// Reordering by pointer drag. Items move live as the pointer passes over their neighbours and
// the result is committed once on release; a press that never moves 5 px is a plain tap.
// Elements that can be passed over carry `data-reorder-id`, drop targets `data-drop-zone`.
import { useCallback, useEffect, useLayoutEffect, useRef, useState } from 'react';
import { browserDragEnv, followPointer, swallowNextClick, type DragEnv } from './dragEnv';
import './reorder.css';

export const DRAG = { thresholdPx: 5, clickSwallowMs: 400, bodyClass: 'reordering' } as const;

export interface DragOptions {
  axis: 'x' | 'y';
  onMove(dragId: string, targetId: string, after: boolean): void;
  canMove?(dragId: string, targetId: string): boolean;
  onCommit(dragId: string, dropZone: string | null): void;
  onTap?(id: string): void;
  enabled?(id: string): boolean;
}

export interface DragView {
  dragId: string | null;
  dropZone: string | null;
}

export interface PressEvent {
  button: number;
  clientX: number;
  clientY: number;
  pointerId: number;
  currentTarget: EventTarget | null;
}

export function createDragReorder(
  options: () => DragOptions,
  publish: (view: DragView) => void,
  env: DragEnv = browserDragEnv(),
) {
  let view: DragView = { dragId: null, dropZone: null };
  let endPress: (() => void) | null = null;

  const show = (next: DragView): void => {
    if (next.dragId === view.dragId && next.dropZone === view.dropZone) return;
    view = next;
    publish(view);
  };

  function pointerDown(id: string, e: PressEvent): void {
    if (e.button !== 0 || endPress) return;
    const allowed = options().enabled?.(id) ?? true;
    try {
      (e.currentTarget as Element | null)?.setPointerCapture?.(e.pointerId);
    } catch {
      // capture refused: the window listeners still follow the pointer
    }
    const start = { x: e.clientX, y: e.clientY };
    let dragging = false;
    let lastZone: string | null = null;

    const move = (ev: Event): void => {
      const { clientX, clientY } = ev as PointerEvent;
      if (!allowed) return;
      if (!dragging) {
        if (Math.hypot(clientX - start.x, clientY - start.y) < DRAG.thresholdPx) return;
        dragging = true;
        env.body().classList.add(DRAG.bodyClass);
        show({ dragId: id, dropZone: null });
      }
      const el = env.elementAt(clientX, clientY);
      lastZone = el?.closest('[data-drop-zone]')?.getAttribute('data-drop-zone') ?? null;
      show({ dragId: id, dropZone: lastZone });
      const target = el?.closest('[data-reorder-id]');
      const targetId = target?.getAttribute('data-reorder-id');
      const opts = options();
      if (!target || targetId == null || targetId === id || opts.canMove?.(id, targetId) === false) return;
      const r = target.getBoundingClientRect();
      const after = opts.axis === 'x' ? clientX > r.left + r.width / 2 : clientY > r.top + r.height / 2;
      opts.onMove(id, targetId, after);
    };

    const finish = (cancelled: boolean): void => {
      stop();
      if (!cancelled) {
        const opts = options();
        if (dragging) {
          swallowNextClick(env, DRAG.clickSwallowMs);
          opts.onCommit(id, lastZone);
        } else {
          opts.onTap?.(id);
        }
      }
      show({ dragId: null, dropZone: null });
    };
    const up = (): void => finish(false);
    const cancel = (): void => finish(true);

    const stopFollowing = followPointer(env, DRAG.bodyClass, { move, up, cancel });
    const stop = (): void => {
      stopFollowing();
      endPress = null;
    };
    endPress = stop;
  }

  return {
    pointerDown,
    // Ends a press in progress without commit or tap (the component goes away).
    dispose(): void {
      endPress?.();
    },
  };
}

export function useDragReorder(options: DragOptions): DragView & {
  startProps: (id: string) => { onPointerDown: (e: PressEvent) => void };
} {
  const latest = useRef(options);
  useLayoutEffect(() => {
    latest.current = options;
  });
  const [view, setView] = useState<DragView>({ dragId: null, dropZone: null });
  const [controller] = useState(() => createDragReorder(() => latest.current, setView));
  useEffect(() => () => controller.dispose(), [controller]);
  const startProps = useCallback(
    (id: string) => ({ onPointerDown: (e: PressEvent) => controller.pointerDown(id, e) }),
    [controller],
  );
  return { ...view, startProps };
}
