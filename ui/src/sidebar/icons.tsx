// The settings gear of the panel and the rail.
export function GearIcon({ size }: { size: number }) {
  return (
    <svg className="gear-icon" width={size} height={size} viewBox="0 0 16 16" aria-hidden="true">
      <path
        fill="none"
        stroke="currentColor"
        strokeWidth="1.4"
        strokeLinejoin="round"
        d="M6.9 1.5h2.2l.35 1.75 1.2.5 1.5-1 1.55 1.55-1 1.5.5 1.2 1.75.35v2.2l-1.75.35-.5 1.2 1 1.5-1.55 1.55-1.5-1-1.2.5-.35 1.75H6.9l-.35-1.75-1.2-.5-1.5 1-1.55-1.55 1-1.5-.5-1.2L1.05 9.1V6.9l1.75-.35.5-1.2-1-1.5L3.85 2.3l1.5 1 1.2-.5z"
      />
      <circle cx="8" cy="8" r="2.2" fill="none" stroke="currentColor" strokeWidth="1.4" />
    </svg>
  );
}

// An arrow down onto a bar: the import from the OpenSSH configuration. Drawn, because the
// arrow character is missing from common fonts.
export function ImportIcon({ size }: { size: number }) {
  return (
    <svg className="import-icon" width={size} height={size} viewBox="0 0 12 12" aria-hidden="true">
      <path d="M6 1.5v6M3.25 5 6 7.75 8.75 5M2 10.5h8" fill="none" stroke="currentColor" strokeWidth="1.3" strokeLinecap="round" strokeLinejoin="round" />
    </svg>
  );
}
