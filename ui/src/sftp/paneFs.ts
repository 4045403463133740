// The two file systems of the file manager behind one face: this machine's through the back
// end's local commands, the server's through the window's SFTP session. The panes' rules are
// written once against this face; what tells the two apart is said here and nowhere else.
import type { Backend } from '../bridge/backend';
import {
  isLocalRoot,
  isPlainRemoteName,
  joinRef,
  localJoin,
  localParent,
  remoteJoin,
  remoteParent,
  type DirEntry,
  type PathRef,
} from './paths';
import type { Direction } from './transfers';

export type PaneId = 'local' | 'remote';

// What is fixed about a pane's file system.
export interface PaneRules {
  join(dir: string, name: string): string;
  parent(path: string): string;
  isRoot(path: string): boolean;
  // Its commands go through the window's SFTP session, so without one the pane can do nothing.
  // Its listings then also hold the window busy and are told in the status line, and its
  // refresh and new folder wait while the window is busy.
  viaSession: boolean;
  // The way its files leave for the other pane.
  sends: Direction;
  // The questions before removing one entry or several, and the status after (none: the
  // listing's own).
  removal: { one: string; many: string; done?: string };
  // A name that is not UTF-8 arriving here is given a free name, so it never replaces a file.
  freeNameForRaw: boolean;
}

// Its commands, as one run of an action sends them: a run keeps the session it began with.
export interface PaneCommands {
  list(at: PathRef): Promise<DirEntry[]>;
  mkdir(at: PathRef): Promise<unknown>;
  // Fails, leaving both entries as they were, when `to` exists and `overwrite` is false.
  rename(from: PathRef, to: PathRef, overwrite: boolean): Promise<unknown>;
  remove(entry: DirEntry): Promise<unknown>;
  // Takes in the file at `source` (of the other pane, or dropped on the window) as `name` in
  // the folder `into`.
  receive(source: PathRef, name: PathRef, into: PathRef): Promise<unknown>;
}

export interface PaneFs extends PaneRules {
  // Null while the commands cannot be sent (the server's without a session).
  reach(sessionId: string | null): PaneCommands | null;
}

export type FsBackend = Pick<
  Backend,
  | 'sftpList'
  | 'sftpUpload'
  | 'sftpDownload'
  | 'sftpMkdir'
  | 'sftpRemove'
  | 'sftpRename'
  | 'localList'
  | 'localMkdir'
  | 'localTrash'
  | 'localRename'
>;

// The error of a download whose name the server sent could leave the chosen folder.
export function unsafeNameError(name: string): string {
  return `refused a name from the server: ${JSON.stringify(name)} is not a plain file name`;
}

export const PANE_RULES: Readonly<Record<PaneId, PaneRules>> = {
  local: {
    join: localJoin,
    parent: localParent,
    isRoot: isLocalRoot,
    viaSession: false,
    sends: 'up',
    removal: { one: 'sftp.trashOne', many: 'sftp.trashMany', done: 'sftp.trashed' },
    freeNameForRaw: true,
  },
  remote: {
    join: remoteJoin,
    parent: remoteParent,
    isRoot: (path) => path === '/',
    viaSession: true,
    sends: 'down',
    removal: { one: 'sftp.confirmDelete', many: 'sftp.deleteMany' },
    freeNameForRaw: false,
  },
};

const NO_SESSION = 'no SFTP session';

function localFs(backend: FsBackend): PaneFs {
  return {
    ...PANE_RULES.local,
    reach: (sessionId) => ({
      list: (at) => backend.localList(at.text, at.raw),
      mkdir: (at) => backend.localMkdir(at.text, at.raw),
      rename: (from, to, overwrite) => backend.localRename(from.text, to.text, from.raw, to.raw, overwrite),
      remove: (e) => backend.localTrash(e.path, e.pathRaw),
      receive: (source, name, into) => {
        if (sessionId === null) return Promise.reject(NO_SESSION);
        // Never joined into a local path: such a name could write outside the folder.
        if (!isPlainRemoteName(name.text)) return Promise.reject(unsafeNameError(name.text));
        // Joined by its text: the back end gives a name that is not UTF-8 a free name.
        const target = joinRef(into, { text: name.text }, localJoin);
        return backend.sftpDownload(sessionId, source.text, target.text, source.raw, target.raw);
      },
    }),
  };
}

function remoteFs(backend: FsBackend): PaneFs {
  return {
    ...PANE_RULES.remote,
    reach: (id) =>
      id === null
        ? null
        : {
            list: (at) => backend.sftpList(id, at.text, at.raw),
            mkdir: (at) => backend.sftpMkdir(id, at.text, at.raw),
            rename: (from, to, overwrite) => backend.sftpRename(id, from.text, to.text, from.raw, to.raw, overwrite),
            remove: (e) => backend.sftpRemove(id, e.path, e.isDir, e.pathRaw),
            receive: (source, name, into) => {
              // The server gets the name's exact bytes.
              const target = joinRef(into, name, remoteJoin);
              return backend.sftpUpload(id, source.text, target.text, source.raw, target.raw);
            },
          },
  };
}

export const paneFileSystems = (backend: FsBackend): Record<PaneId, PaneFs> => ({
  local: localFs(backend),
  remote: remoteFs(backend),
});
