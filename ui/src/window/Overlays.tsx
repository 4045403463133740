// The whole-window layers of the main window: the drop overlay while files are dragged over
// it, the drop message pill, and the quit card.
import { useTranslate } from '../store/useTranslate';
import type { Pane } from '../layout/tree';

export function DropOverlay({ target }: { target: Pane | undefined }) {
  const t = useTranslate();
  const ssh = target?.kind === 'ssh';
  const name = ssh ? target.title || target.host || 'server' : t('paste.local');
  return (
    <div className="drop-overlay">
      <div className="drop-card">
        <svg className="drop-art" width="56" height="56" viewBox="0 0 56 56" aria-hidden="true">
          <rect x="6" y="10" width="44" height="36" rx="6" fill="none" stroke="currentColor" strokeWidth="2.5" />
          <path d="M28 38V20m-8 8 8-8 8 8" fill="none" stroke="currentColor" strokeWidth="2.5" strokeLinecap="round" />
        </svg>
        <div className="drop-title">{t('drop.title')}</div>
        <div className="drop-hint">{t('drop.hint')}</div>
        {target && (
          <div className="drop-target">
            <span className="drop-mark">{ssh ? '🖧' : '🖥'}</span>
            {t('drop.target', { target: name })}
          </div>
        )}
      </div>
    </div>
  );
}

export function DropMessagePill({ text }: { text: string }) {
  return (
    <div className="drop-msg" role="status">
      {text}
    </div>
  );
}

export function QuitCard({ count, onCancel, onQuit }: { count: number; onCancel: () => void; onQuit: () => void }) {
  const t = useTranslate();
  return (
    <div className="quit-backdrop" onMouseDown={(e) => e.target === e.currentTarget && onCancel()}>
      <div className="quit-card" role="alertdialog">
        <p>{t('app.confirmQuit', { n: count })}</p>
        <div className="quit-buttons">
          <button type="button" className="btn" onClick={onCancel}>
            {t('common.cancel')}
          </button>
          <button type="button" className="btn danger" onClick={onQuit}>
            {t('app.quit')}
          </button>
        </div>
      </div>
    </div>
  );
}
