// The program's mark: a rounded square in the blue-to-violet gradient with a prompt chevron
// and a cursor bar.
export function Logo({ size = 28 }: { size?: number }) {
  return (
    <svg className="logo-mark" width={size} height={size} viewBox="0 0 48 48" role="img" aria-label="Parlowen">
      <defs>
        <linearGradient id="quor-logo-grad" x1="0" y1="0" x2="1" y2="1">
          <stop offset="0" stopColor="#7aa2f7" />
          <stop offset="0.55" stopColor="#9d86f9" />
          <stop offset="1" stopColor="#bb9af7" />
        </linearGradient>
      </defs>
      <rect x="2" y="2" width="44" height="44" rx="13" fill="url(#quor-logo-grad)" />
      <rect x="2.75" y="2.75" width="42.5" height="42.5" rx="12.25" fill="none" stroke="#fff" strokeOpacity="0.18" strokeWidth="1.5" />
      <path d="M15 17.5 22.5 24 15 30.5" fill="none" stroke="#0b0e14" strokeWidth="3.4" strokeLinecap="round" strokeLinejoin="round" />
      <rect x="25" y="27.5" width="9.5" height="3.2" rx="1.6" fill="#0b0e14" />
    </svg>
  );
}
