// The file manager's small drawings, as inline SVG in the current text colour: an emoji font
// is not something every desktop has, and a missing one shows empty boxes.

const box = { width: 14, height: 14, viewBox: '0 0 16 16', 'aria-hidden': true } as const;

export function FolderIcon() {
  return (
    <svg {...box} className="sftp-svg folder">
      <path d="M1.5 3.5h4.2l1.5 1.6h7.3v8.4h-13z" fill="currentColor" fillOpacity="0.25" stroke="currentColor" strokeWidth="1.1" strokeLinejoin="round" />
    </svg>
  );
}

export function FileIcon() {
  return (
    <svg {...box} className="sftp-svg file">
      <path d="M3.5 1.5h6l3 3v10h-9z M9.5 1.5v3h3" fill="none" stroke="currentColor" strokeWidth="1.1" strokeLinejoin="round" />
    </svg>
  );
}

export function DesktopIcon() {
  return (
    <svg {...box} className="sftp-svg">
      <path d="M1.5 2.5h13v8.5h-13z M6 14h4 M8 11v3" fill="none" stroke="currentColor" strokeWidth="1.2" strokeLinejoin="round" />
    </svg>
  );
}

export function DownloadsIcon() {
  return (
    <svg {...box} className="sftp-svg">
      <path d="M8 1.5v9 M4.5 7l3.5 3.5 3.5-3.5 M2 14h12" fill="none" stroke="currentColor" strokeWidth="1.3" strokeLinecap="round" strokeLinejoin="round" />
    </svg>
  );
}
