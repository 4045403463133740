// The overlays of a pane whose session failed or ended: the error card with its Reconnect
// button, the password card, and the pill of a running reconnection loop.
import { useEffect, useRef, useState } from 'react';
import { useTranslate } from '../store/useTranslate';
import type { PaneStatus } from '../layout/tree';
import type { PaneController } from './controller';
import { isComposing } from '../lib/composing';
import { showControls } from '../lib/controlText';
import type { PasswordCardState } from './paneView';

const stop = (e: { stopPropagation(): void }) => e.stopPropagation();

export function ErrorCard({ ctrl, status, error }: { ctrl: PaneController; status: PaneStatus; error?: string }) {
  const t = useTranslate();
  return (
    <div className="reconnect-overlay" onMouseDown={stop}>
      <div className="reconnect-card">
        <div className="card-title">{t(status === 'error' ? 'term.connectionError' : 'term.sessionEnded')}</div>
        {error && <div className="card-error">{showControls(error)}</div>}
        <button type="button" className="btn-primary" onClick={() => void ctrl.recovery.reconnectNow()}>
          {t('term.reconnect')}
        </button>
      </div>
    </div>
  );
}

export function PasswordCard({ ctrl, card }: { ctrl: PaneController; card: PasswordCardState }) {
  return <PasswordForm key={card.serial} ctrl={ctrl} card={card} />;
}

function PasswordForm({ ctrl, card }: { ctrl: PaneController; card: PasswordCardState }) {
  const t = useTranslate();
  const [text, setText] = useState('');
  const [save, setSave] = useState(false);
  const input = useRef<HTMLInputElement>(null);
  useEffect(() => input.current?.focus(), []);
  const { server, jump, retry } = card;
  const submit = (): void => {
    if (text) void ctrl.recovery.submitPassword(text, save);
  };
  return (
    <div className="reconnect-overlay" onMouseDown={stop}>
      <div className="reconnect-card pw-card">
        <div className="card-title">{t(retry ? 'term.authRetry' : 'term.needPassword')}</div>
        <div className="card-target">
          {jump && <span className="jump-tag">{t('server.jump')}</span>}
          {`${server.user ?? ''}@${server.host ?? ''}:${server.port ?? 22}`}
        </div>
        <input
          ref={input}
          type="password"
          value={text}
          autoComplete="off"
          onChange={(e) => setText(e.target.value)}
          onKeyDown={(e) => {
            if (isComposing(e.nativeEvent)) return;
            if (e.key === 'Enter') {
              e.preventDefault();
              submit();
            } else if (e.key === 'Escape') {
              e.preventDefault();
              ctrl.recovery.cancelPasswordCard();
            }
          }}
        />
        {jump ? (
          <div className="card-note">{t('term.jumpAlwaysSave')}</div>
        ) : (
          <label className="card-check">
            <input type="checkbox" checked={save} onChange={(e) => setSave(e.target.checked)} />
            {t('password.save')}
          </label>
        )}
        <div className="card-actions">
          <button type="button" onClick={() => ctrl.recovery.cancelPasswordCard()}>
            {t('common.cancel')}
          </button>
          <button type="button" className="btn-primary" disabled={!text} onClick={submit}>
            {t('sidebar.connect')}
          </button>
        </div>
      </div>
    </div>
  );
}

export function RetryPill({ ctrl, n }: { ctrl: PaneController; n: number }) {
  const t = useTranslate();
  return (
    <div className="retry-pill" onMouseDown={stop}>
      <span className="spinner" />
      <span>{t('term.reconnectAttempt', { n })}</span>
      <button type="button" onClick={() => ctrl.recovery.cancelAutoReconnect()}>
        {t('common.cancel')}
      </button>
    </div>
  );
}
