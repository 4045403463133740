// The page-wide stack of open dialogs and layers. One capture-phase key listener owns Escape
// and Tab for all of them, so a dialog never has to guess whether a key was meant for it or
// for a dialog above it: Escape closes the top layer only, and Tab cycles inside it.
import { isComposing } from '../lib/composing';

export interface ModalLayer {
  close(): void;
  container(): HTMLElement | null;
  // A floating window that does not hold the keyboard: keys aimed outside it pass through.
  nonModal: boolean;
}

const layers: ModalLayer[] = [];
let listening: Window | null = null;
// The element that last had the focus outside every layer: where the keys go back to when a
// layer closes and what it took the focus from is gone (a palette that opened a dialog).
let lastOutside: HTMLElement | null = null;

const FOCUSABLE = [
  'a[href]',
  'button:not([disabled])',
  'input:not([disabled])',
  'select:not([disabled])',
  'textarea:not([disabled])',
  '[tabindex]:not([tabindex="-1"])',
].join(',');

// Only what is rendered can take the focus; a hidden element has no offset parent.
export function focusableIn(container: HTMLElement): HTMLElement[] {
  return [...container.querySelectorAll<HTMLElement>(FOCUSABLE)].filter((el) => el.offsetParent !== null);
}

export function openLayerCount(): number {
  return layers.length;
}

// Inside a layer, or inside a dialog whose layer is still to come (a field that takes the focus
// as its dialog is drawn does so before the dialog's layer is pushed).
const insideLayer = (el: Element): boolean =>
  el.closest('[role="dialog"]') !== null || layers.some((l) => l.container()?.contains(el) ?? false);

// Whether a layer (a dialog, the palette, a menu) holds the keyboard now: the focus is inside
// one. What would take the focus by itself, such as a terminal fitted to its box, leaves it.
export function keysHeldByLayer(doc: Document = document): boolean {
  const active = doc.activeElement;
  return active !== null && active !== doc.body && insideLayer(active);
}

// Adds a layer on top; the returned function takes it out wherever it stands by then. When the
// layer leaves the focus nowhere as it goes, the focus returns to where it was before the layer
// (`before`, else what had it when the layer came, else the last element outside every layer),
// so that what the user types next reaches the terminal again instead of being lost.
export function pushLayer(layer: ModalLayer, win: Window = window, before: Element | null = null): () => void {
  const doc = win.document;
  if (!listening) {
    listening = win;
    win.addEventListener('keydown', onKey, true);
    win.addEventListener('focusin', onFocusIn, true);
  }
  const active = doc.activeElement;
  if (active instanceof HTMLElement && active !== doc.body && !insideLayer(active)) lastOutside = active;
  const atOpening = active && !(layer.container()?.contains(active) ?? false) ? active : null;
  layers.push(layer);
  return () => {
    const i = layers.lastIndexOf(layer);
    if (i >= 0) layers.splice(i, 1);
    const now = doc.activeElement;
    if (now && now !== doc.body && now.isConnected) return;
    for (const el of [before, atOpening, lastOutside]) {
      if (el instanceof HTMLElement && el !== doc.body && el.isConnected) {
        el.focus({ preventScroll: true });
        return;
      }
    }
  };
}

function onFocusIn(e: FocusEvent): void {
  const target = e.target;
  if (target instanceof HTMLElement && !insideLayer(target)) lastOutside = target;
}

function onKey(e: KeyboardEvent): void {
  const top = layers.at(-1);
  if (!top) return;
  if (e.key === 'Escape') escape(e, top);
  else if (e.key === 'Tab') tab(e, top);
}

function escape(e: KeyboardEvent, top: ModalLayer): void {
  if (isComposing(e)) return;
  if (top.nonModal) {
    const target = e.target instanceof Node ? e.target : null;
    const inside = target !== null && (top.container()?.contains(target) ?? false);
    if (target !== null && target !== target.ownerDocument?.body && !inside) return;
  }
  e.preventDefault();
  e.stopImmediatePropagation();
  top.close();
}

function tab(e: KeyboardEvent, top: ModalLayer): void {
  const container = top.container();
  if (top.nonModal || !container) return;
  const items = focusableIn(container);
  if (items.length === 0) return;
  const first = items[0];
  const last = items[items.length - 1];
  const active = container.ownerDocument.activeElement;
  let next: HTMLElement | null = null;
  if (!active || !container.contains(active)) next = e.shiftKey ? last : first;
  else if (!e.shiftKey && active === last) next = first;
  else if (e.shiftKey && active === first) next = last;
  if (!next) return;
  e.preventDefault();
  next.focus();
}
