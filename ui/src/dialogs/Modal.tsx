// A dialog's place on the modal stack, and the dimmed backdrop that every centred dialog sits in.
import { useEffect, useRef, useState, type ReactNode, type RefObject } from 'react';
import { pushLayer } from './modalStack';
import './dialogs.css';

// While `active`, the caller has a layer; its close handler is always the latest one given,
// so a dialog re-rendering with new state never closes through a stale handler.
// `returnFocusTo` is where the focus goes back when the layer closes and leaves it nowhere
// (by default, what had it when the layer came).
export function useModalLayer(
  active: boolean,
  onClose: () => void,
  container: RefObject<HTMLElement | null>,
  options: { nonModal?: boolean; returnFocusTo?: Element | null } = {},
): void {
  const close = useRef(onClose);
  close.current = onClose;
  const nonModal = options.nonModal ?? false;
  const returnFocusTo = options.returnFocusTo ?? null;
  useEffect(() => {
    if (!active) return;
    return pushLayer({ close: () => close.current(), container: () => container.current, nonModal }, window, returnFocusTo);
  }, [active, container, nonModal, returnFocusTo]);
}

// A context menu holds the keyboard while it is open, as the desktop's own menus do: it takes
// the focus as it opens (the menu element needs a tabIndex of -1), so the keys typed meanwhile
// reach it and not the terminal under it, and Escape closes it without going any further. The
// focus then returns to what had it when the menu opened, the terminal's keyboard input say.
export function useMenuLayer(onEscape: () => void, menu: RefObject<HTMLElement | null>): void {
  useModalLayer(true, onEscape, menu);
  // After the layer is pushed, which takes what has the focus now as the place to return to.
  useEffect(() => {
    menu.current?.focus({ preventScroll: true });
  }, [menu]);
}

export interface ModalBackdropProps {
  className?: string;
  onClose: () => void;
  children: ReactNode;
}

// Only a press and a release both on the backdrop itself close the dialog: text selected in
// a field and released outside it must not throw the dialog away.
export function ModalBackdrop({ className = 'modal-backdrop', onClose, children }: ModalBackdropProps) {
  const ref = useRef<HTMLDivElement | null>(null);
  const pressedOnBackdrop = useRef(false);
  // Taken while the dialog is first drawn, before a field of it takes the focus.
  const [before] = useState(() => document.activeElement);
  useModalLayer(true, onClose, ref, { returnFocusTo: before });
  return (
    <div
      ref={ref}
      className={className}
      role="dialog"
      aria-modal="true"
      onMouseDown={(e) => {
        pressedOnBackdrop.current = e.target === e.currentTarget;
      }}
      onMouseUp={(e) => {
        const close = pressedOnBackdrop.current && e.target === e.currentTarget;
        pressedOnBackdrop.current = false;
        if (close) onClose();
      }}
    >
      {children}
    </div>
  );
}
