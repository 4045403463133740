// The page-wide stack of open dialogs and layers. One capture-phase key listener owns Escape
// and Tab for all of them, so a dialog never has to guess whether a key was meant for it or
// for a dialog above it: Escape closes the top layer only, and Tab cycles inside it.

export interface ModalLayer {
  close(): void;
  container(): HTMLElement | null;
  // A floating window that does not hold the keyboard: keys aimed outside it pass through.
  nonModal: boolean;
}

const layers: ModalLayer[] = [];
let listening: Window | null = null;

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

export const isComposing = (e: Pick<KeyboardEvent, 'isComposing' | 'keyCode'>): boolean =>
  e.isComposing || e.keyCode === 229;

export function openLayerCount(): number {
  return layers.length;
}

// Adds a layer on top; the returned function takes it out wherever it stands by then.
export function pushLayer(layer: ModalLayer, win: Window = window): () => void {
  layers.push(layer);
  if (!listening) {
    listening = win;
    win.addEventListener('keydown', onKey, true);
  }
  return () => {
    const i = layers.lastIndexOf(layer);
    if (i >= 0) layers.splice(i, 1);
  };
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
