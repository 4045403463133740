// Places a context menu at the pointer while keeping it inside the window: it opens to the
// left of or above the pointer when it would cross the right or bottom edge. While a menu is
// open, the page's tooltips are held back.
import { useLayoutEffect, useRef, useState, type RefObject } from 'react';
import { setTooltipsHeld } from '../bridge/host';

export interface Point {
  x: number;
  y: number;
}

export interface Size {
  width: number;
  height: number;
}

const MARGIN = 6;

export function placeMenu(at: Point, menu: Size, viewport: Size): Point {
  const { width: w, height: h } = menu;
  const x = at.x + w > viewport.width - MARGIN ? at.x - w : at.x;
  const y = at.y + h > viewport.height - MARGIN ? at.y - h : at.y;
  // The lower bound wins when the menu is larger than the window.
  return {
    x: Math.max(MARGIN, Math.min(x, viewport.width - w - MARGIN)),
    y: Math.max(MARGIN, Math.min(y, viewport.height - h - MARGIN)),
  };
}

const HELD_TITLE = 'data-held-title';

// Takes the tooltips (`title`) of the document's elements, outside `keep`, until the returned
// function gives them back. The desktop window's engine shows the tooltip of the element under
// the pointer again at the pointer's next move after the press that opened a menu, over the
// menu; a menu of the system holds every tooltip back while it is open. A title set anew while
// held stays as it was set.
export function holdTooltips(doc: Document, keep: Element | null): () => void {
  const held: Element[] = [];
  for (const el of doc.querySelectorAll('[title]')) {
    if (keep?.contains(el)) continue;
    el.setAttribute(HELD_TITLE, el.getAttribute('title') ?? '');
    el.removeAttribute('title');
    held.push(el);
  }
  return () => {
    for (const el of held) {
      const title = el.getAttribute(HELD_TITLE);
      el.removeAttribute(HELD_TITLE);
      if (title !== null && !el.hasAttribute('title')) el.setAttribute('title', title);
    }
  };
}

// The host is told too: the desktop window's web view may have been handed the tooltip of the
// element under the pointer just before the press that opened the menu, and would show it over
// the menu. It is told once however many menus are open.
let openMenus = 0;
function holdHostTooltips(): () => void {
  if (openMenus++ === 0) setTooltipsHeld(true).catch(() => {});
  return () => {
    if (--openMenus === 0) setTooltipsHeld(false).catch(() => {});
  };
}

// Until the menu has been measured it is drawn at the pointer; the correction happens after
// layout and before paint, so the uncorrected place is never seen.
export function useMenuPosition(position: Point | null): {
  menuRef: RefObject<HTMLElement | null>;
  menuPos: Point | null;
} {
  const menuRef = useRef<HTMLElement | null>(null);
  const [placed, setPlaced] = useState<{ from: Point; to: Point } | null>(null);
  const x = position?.x;
  const y = position?.y;
  const open = position !== null;

  useLayoutEffect(() => {
    if (!open) return;
    const giveBack = holdTooltips(document, menuRef.current);
    const giveBackHost = holdHostTooltips();
    return () => {
      giveBack();
      giveBackHost();
    };
  }, [open]);

  useLayoutEffect(() => {
    const el = menuRef.current;
    if (x === undefined || y === undefined || !el) return;
    const { width, height } = el.getBoundingClientRect();
    setPlaced({
      from: { x, y },
      to: placeMenu({ x, y }, { width, height }, { width: window.innerWidth, height: window.innerHeight }),
    });
  }, [x, y]);

  if (!position) return { menuRef, menuPos: null };
  const current = placed && placed.from.x === position.x && placed.from.y === position.y;
  return { menuRef, menuPos: current ? placed.to : position };
}
