// What the terminal area shows while no tab is open. The keys on the chips are handled by the
// window's key handler; the chips only name them.
import { useTranslate } from '../store/useTranslate';
import { Logo } from './Logo';

const CHIPS = [
  ['N', 'sidebar.actionNew'],
  ['S', 'sidebar.actionShell'],
  ['^K', 'sc.palette'],
  ['^,', 'sc.settings'],
] as const;

export function WelcomeScreen() {
  const t = useTranslate();
  return (
    <div className="welcome">
      <div className="welcome-brand">
        <Logo size={48} />
        <span className="welcome-word">
          PARLOWEN<span className="welcome-caret">█</span>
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
