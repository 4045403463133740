// The store's transient message, centred above the window's bottom. A cleared message plays a
// leaving animation before it disappears; while suppressed (the drop message is up) nothing is
// drawn, but the message keeps its own timing and shows again if still current afterwards.
import { useEffect, useState } from 'react';
import { useAppStore, type ToastVariant } from '../store/appStore';

export const TOAST_LEAVE_MS = 200;

const ICONS: Record<ToastVariant, string | null> = { plain: null, success: '✓', info: '📋', warn: '⚠' };

interface Shown {
  text: string;
  variant: ToastVariant;
  leaving: boolean;
}

export function Toast({ suppressed }: { suppressed: boolean }) {
  const msg = useAppStore((s) => s.toastMsg);
  const variant = useAppStore((s) => s.toastVariant);
  const [shown, setShown] = useState<Shown | null>(null);

  useEffect(() => {
    if (msg !== null) {
      setShown({ text: msg, variant, leaving: false });
      return;
    }
    setShown((s) => (s ? { ...s, leaving: true } : s));
    const timer = setTimeout(() => setShown(null), TOAST_LEAVE_MS);
    return () => clearTimeout(timer);
  }, [msg, variant]);

  if (!shown || suppressed) return null;
  // A text that carries its variant's mark itself (a translation such as "Copied ✓") is not
  // given a second one.
  const mark = ICONS[shown.variant];
  const icon = mark && !shown.text.includes(mark) ? mark : null;
  return (
    <div className={`toast toast-${shown.variant}${shown.leaving ? ' leaving' : ''}`} role="status">
      {icon && <span className="toast-icon">{icon}</span>}
      <span className="toast-text">{shown.text}</span>
    </div>
  );
}
