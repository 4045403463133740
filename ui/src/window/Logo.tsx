// The program's mark: a terminal window with a prompt chevron, in the accent gradient.
export function Logo({ size }: { size: number }) {
  return (
    <svg className="logo" width={size} height={size} viewBox="0 0 48 48" aria-hidden="true">
      <defs>
        <linearGradient id="logo-grad" x1="0" y1="0" x2="1" y2="1">
          <stop offset="0" stopColor="var(--accent)" />
          <stop offset="1" stopColor="var(--accent-2)" />
        </linearGradient>
      </defs>
      <rect x="3" y="6" width="42" height="36" rx="7" fill="none" stroke="url(#logo-grad)" strokeWidth="3" />
      <path d="M13 19l7 5-7 5" fill="none" stroke="url(#logo-grad)" strokeWidth="3" strokeLinecap="round" strokeLinejoin="round" />
      <path d="M24 30h11" stroke="url(#logo-grad)" strokeWidth="3" strokeLinecap="round" />
    </svg>
  );
}
