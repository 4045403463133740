// The quick-reply pill of a waiting pane: answers an agent's numbered or yes/no question with
// one click. The digits go out alone, without a line end, as the agent's menu reads them.
import { useTranslate } from '../store/useTranslate';
import './attention.css';

const REPLIES: ReadonlyArray<readonly [label: string, text: string]> = [
  ['1', '1'],
  ['2', '2'],
  ['3', '3'],
  ['Enter', '\r'],
  ['Esc', '\x1b'],
];

export function QuickReplyBar({ onReply }: { onReply: (text: string) => void }) {
  const t = useTranslate();
  return (
    // Pressing a button must not take the keyboard focus away from the terminal.
    <div className="approve-bar" onMouseDown={(e) => e.preventDefault()}>
      <span className="approve-hint">{t('approve.hint')}</span>
      {REPLIES.map(([label, text]) => (
        <button key={label} type="button" className="approve-btn" onClick={() => onReply(text)}>
          {label}
        </button>
      ))}
    </div>
  );
}
