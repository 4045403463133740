// The short glide with which rows or tabs that changed place move from their old place to the
// new one. Positions are layout offsets (not affected by a running glide's transform), so a
// glide that is interrupted restarts from the place the element had at the previous render.
import { useLayoutEffect, useRef, type RefObject } from 'react';

export const GLIDE = { durationMs: 160, easing: 'ease', minShiftPx: 1 } as const;

interface Offset {
  x: number;
  y: number;
}

function offsetWithin(el: HTMLElement, container: HTMLElement): Offset {
  let x = 0;
  let y = 0;
  for (let n: HTMLElement | null = el; n && n !== container; n = n.offsetParent as HTMLElement | null) {
    x += n.offsetLeft;
    y += n.offsetTop;
  }
  return { x, y };
}

// One glide record per container; call the result after every render of the container.
export function createReorderGlide(): (container: HTMLElement | null) => void {
  let last = new Map<string, Offset>();
  const running = new WeakMap<HTMLElement, Animation>();

  return (container) => {
    if (!container || typeof container.animate !== 'function') return;
    const now = new Map<string, Offset>();
    for (const el of container.querySelectorAll<HTMLElement>('[data-reorder-id]')) {
      const id = el.getAttribute('data-reorder-id') ?? '';
      const pos = offsetWithin(el, container);
      now.set(id, pos);
      const prev = last.get(id);
      if (!prev) continue;
      const dx = prev.x - pos.x;
      const dy = prev.y - pos.y;
      if (Math.abs(dx) < GLIDE.minShiftPx && Math.abs(dy) < GLIDE.minShiftPx) continue;
      running.get(el)?.cancel();
      // A gliding row must not catch the pointer meant for the row now under it.
      el.style.pointerEvents = 'none';
      const anim = el.animate([{ transform: `translate(${dx}px, ${dy}px)` }, { transform: 'none' }], {
        duration: GLIDE.durationMs,
        easing: GLIDE.easing,
      });
      running.set(el, anim);
      const done = () => {
        // A glide cancelled by a newer one leaves the pointer events to the newer one.
        if (running.get(el) !== anim) return;
        running.delete(el);
        el.style.pointerEvents = '';
      };
      anim.onfinish = done;
      anim.oncancel = done;
    }
    last = now;
  };
}

export function animateReorder(container: RefObject<HTMLElement | null>): void {
  const glide = useRef<ReturnType<typeof createReorderGlide> | null>(null);
  glide.current ??= createReorderGlide();
  useLayoutEffect(() => glide.current?.(container.current));
}
