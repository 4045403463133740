// The records of the file manager's commands: a listing row, an open SFTP session and the
// local folders the local pane offers as shortcuts.

// One row of a local or remote listing; `mtime` in seconds since the Unix epoch (0: unknown).
// Names are bytes and need not be UTF-8: `name` and `path` then show U+FFFD in place of what is
// not, and `nameRaw` and `pathRaw` hold the exact bytes (standard base64), which every command on
// the entry passes back so that it reaches this entry and no look-alike.
export interface DirEntry {
  name: string;
  path: string;
  isDir: boolean;
  size: number;
  mtime: number;
  nameRaw?: string;
  pathRaw?: string;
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
