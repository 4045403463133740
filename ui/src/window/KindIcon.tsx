// The small marks of a pane's kind: a server for SSH, a terminal window for a local shell.
import type { PaneKind } from '../layout/tree';

export function KindIcon({ kind, className, size = 12 }: { kind: PaneKind; className?: string; size?: number }) {
  return (
    <svg className={`kind-icon ${className ?? ''}`} width={size} height={size} viewBox="0 0 16 16" aria-hidden="true">
      {kind === 'ssh' ? (
        <g fill="none" stroke="currentColor" strokeWidth="1.5">
          <rect x="2" y="2.5" width="12" height="4.5" rx="1" />
          <rect x="2" y="9" width="12" height="4.5" rx="1" />
          <path d="M4.5 4.75h1M4.5 11.25h1" strokeLinecap="round" />
        </g>
      ) : (
        <g fill="none" stroke="currentColor" strokeWidth="1.5" strokeLinecap="round" strokeLinejoin="round">
          <rect x="1.5" y="2.5" width="13" height="11" rx="1.5" />
          <path d="M4.5 6.5l2 1.5-2 1.5M8 10h3.5" />
        </g>
      )}
    </svg>
  );
}
