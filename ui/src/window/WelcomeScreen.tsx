// What the terminal area shows while no tab is open. The keys on the chips are handled by the
// window's key handler; the chips only name them.
import { useEffect, useRef } from 'react';
import { useTranslate } from '../store/useTranslate';
import { Logo } from './Logo';

// Half the caret's period of 1.1 s.
const CARET_HALF_MS = 550;

const CHIPS = [
  ['N', 'sidebar.actionNew'],
  ['S', 'sidebar.actionShell'],
  ['^K', 'sc.palette'],
  ['^,', 'sc.settings'],
] as const;

export function WelcomeScreen() {
  const t = useTranslate();
  const caret = useRef<HTMLSpanElement>(null);
  // The caret blinks by a timer, not by a CSS animation, which has the page draw sixty frames
  // a second for as long as it runs; while the window is not focused it stays lit and its timer
  // stops, so that the page neither draws nor wakes.
  useEffect(() => {
    let timer: ReturnType<typeof setInterval> | undefined;
    const start = (): void => {
      timer ??= setInterval(() => caret.current?.classList.toggle('off'), CARET_HALF_MS);
    };
    const stop = (): void => {
      clearInterval(timer);
      timer = undefined;
      caret.current?.classList.remove('off');
    };
    if (document.hasFocus()) start();
    window.addEventListener('focus', start);
    window.addEventListener('blur', stop);
    return () => {
      window.removeEventListener('focus', start);
      window.removeEventListener('blur', stop);
      stop();
    };
  }, []);
  return (
    <div className="welcome">
      <div className="welcome-brand">
        <Logo size={48} />
        <span className="welcome-word">
          PARLOWEN
          <span ref={caret} className="welcome-caret">
            █
          </span>
        </span>
      </div>
      <p className="welcome-sub">{t('welcome.subtitle')}</p>
      <div className="welcome-keys">
        {CHIPS.map(([key, label]) => (
          <span key={key} className="welcome-chip">
            <kbd>{key}</kbd>
            {t(label)}
          </span>
        ))}
      </div>
    </div>
  );
}
