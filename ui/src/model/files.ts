// The records of the file manager's commands: a listing row, an open SFTP session and the
// local folders the local pane offers as shortcuts.

// One row of a local or remote listing; `mtime` in seconds since the Unix epoch (0: unknown).
export interface DirEntry {
  name: string;
  path: string;
  isDir: boolean;
  size: number;
  mtime: number;
}

export interface SftpSession {
  id: string;
  home: string;
}

export interface SpecialDirs {
  home: string;
  desktop: string | null;
  downloads: string | null;
}
