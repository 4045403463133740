// The shape of a file manager window's store, slice by slice, with the services it is created
// with and what every slice is built with. The slices and the code that reads the store depend
// on this; it depends on none of them.
import type { StoreApi } from 'zustand/vanilla';
import type { Backend } from '../bridge/backend';
import type { TranslateValues } from '../i18n/translate';
import { errorText } from '../lib/errorText';
import type { StorageFn } from '../lib/storage';
import type { SpecialDirs } from '../model/files';
import type { Server } from '../model/records';
import { PANE_RULES, type FsBackend, type PaneCommands, type PaneFs, type PaneId } from './paneFs';
import type { DirEntry, PathRef, SortKey, SortSpec } from './paths';
import type { ColumnWidths } from './prefs';
import type { Modifiers, Selection } from './selection';
import type { Direction, SftpFileDone, SftpProgress, SpeedState, TransferLog } from './transfers';

export type { PaneId };

export interface PaneState {
  path: string;
  // The folder's exact bytes when its path is not UTF-8 (see DirEntry).
  pathRaw?: string;
  entries: DirEntry[];
  // `entries` in the order shown; kept with them so a large folder is sorted once per change.
  sorted: DirEntry[];
  sel: Selection;
  sort: SortSpec;
  newFolder: string | null; // the draft while the new-folder field is open
}

// A status text by its translation key, drawn in the current language.
export interface StatusText {
  key: string;
  values?: TranslateValues;
}

// Rows are named by their key (entryKey): the path, or the raw form of a path that is not UTF-8.
export interface MenuState {
  pane: PaneId;
  x: number;
  y: number;
  entry: string | null; // the key of the row under the pointer
}

export type SftpCommands = FsBackend &
  Pick<Backend, 'sftpConnect' | 'sftpEditOpen' | 'sftpDisconnect' | 'localDrives' | 'localSpecialDirs' | 'localReveal'> & {
    // Read for the window's title only.
    loadConfig(): Promise<{ servers: readonly Pick<Server, 'id' | 'name' | 'host'>[] }>;
  };

export interface SftpDeps {
  backend: SftpCommands;
  confirm(message: string): Promise<boolean>;
  copyText(text: string): Promise<void>;
  t(key: string, values?: TranslateValues): string;
  storage: StorageFn;
  now(): number;
}

// The window's SFTP session, the machine's drives and folders, and the status line.
export interface SessionState {
  serverId: string;
  sessionId: string | null;
  serverName: string;
  drives: string[];
  special: SpecialDirs | null;
  status: StatusText;

  // Opens the session and lists both panes; a later start (a remount) supersedes it.
  start(): Promise<void>;
  // Whether the window may close now: with files open for editing, the user is asked first,
  // since their saves are uploaded only while the session lasts.
  confirmClose(): Promise<boolean>;
  // The window is going: the session (if any) is dropped, and late replies are ignored.
  stop(): Promise<void>;
}

// The two panes: their folders and listings, order, selection and the path field.
export interface PanesState {
  local: PaneState;
  remote: PaneState;
  active: PaneId;
  pathEdit: { pane: PaneId; draft: string } | null;

  list(pane: PaneId, path: string, pathRaw?: string): Promise<void>;
  refresh(pane: PaneId): Promise<void>;
  goUp(pane: PaneId): Promise<void>;
  setActive(pane: PaneId): void;
  setSort(pane: PaneId, key: SortKey): void;
  click(pane: PaneId, key: string, mods: Modifiers): void;
  move(pane: PaneId, to: 'prev' | 'next' | 'first' | 'last', shift: boolean): void;
  selectAll(pane: PaneId): void;
  clearSelection(pane: PaneId): void;
  // A right-click on a row: the row becomes the only selection unless it is selected already.
  selectForMenu(pane: PaneId, key: string): void;
  // A folder is listed in its pane; a file goes to the other pane.
  open(pane: PaneId, key: string): Promise<void>;
  startPathEdit(pane: PaneId): void;
  setPathDraft(text: string): void;
  commitPathEdit(): Promise<void>;
  cancelPathEdit(): void;
}

// What is done to listed entries: removing, new folders, renaming, remote editing, copying
// their paths and showing them in the file manager.
export interface EntriesState {
  rename: { pane: PaneId; key: string; draft: string } | null;
  // Remote files opened in an editor from this window; each save of one is uploaded until the
  // session ends.
  editsOpen: number;

  // Deletes on the server, moves to the Trash here.
  remove(pane: PaneId, keys: string[]): Promise<void>;
  removeSelected(pane: PaneId): Promise<void>;
  openNewFolder(pane: PaneId): void;
  setNewFolderDraft(pane: PaneId, text: string): void;
  commitNewFolder(pane: PaneId): Promise<void>;
  closeNewFolder(pane: PaneId): void;
  startRename(pane: PaneId, key: string): void;
  setRenameDraft(text: string): void;
  commitRename(): Promise<void>;
  cancelRename(): void;
  editRemote(key: string): Promise<void>;
  copyPaths(pane: PaneId, keys: string[]): Promise<void>;
  reveal(key: string): Promise<void>;
  onEditUploaded(name: string): Promise<void>;
  onEditError(error: string): void;
}

// Transfers between the panes and from the desktop, with their progress and log.
export interface TransfersState {
  busy: boolean;
  dropHover: boolean;
  progress: SftpProgress | null;
  batch: { index: number; count: number } | null;
  speed: SpeedState;
  log: TransferLog;

  transfer(dir: Direction, keys: string[]): Promise<void>;
  // Paths from the desktop's file manager.
  dropUpload(paths: string[]): Promise<void>;
  setDropHover(on: boolean): void;
  onProgress(p: SftpProgress): void;
  onFileDone(d: SftpFileDone): void;
  clearLog(): void;
}

// How the window is laid out: column widths and split (remembered), the menu and the log.
export interface ViewState {
  cols: ColumnWidths;
  split: number;
  menu: MenuState | null;
  logOpen: boolean;

  setCols(cols: ColumnWidths, persist: boolean): void;
  setSplit(split: number, persist: boolean): void;
  openMenu(menu: MenuState): void;
  closeMenu(): void;
  toggleLog(): void;
}

export interface SftpState extends SessionState, PanesState, EntriesState, TransfersState, ViewState {}

export type SftpStore = StoreApi<SftpState>;

// What every slice is built with: the services, the whole store (a slice's action may call
// another slice's), the panes' file systems and the window's shared helpers.
export interface SftpSliceContext {
  deps: SftpDeps;
  set: SftpStore['setState'];
  get: SftpStore['getState'];
  fs: Readonly<Record<PaneId, PaneFs>>;
  // Set while the window is going: late replies then change nothing.
  life: { stopped: boolean };
  setStatus(status: StatusText): void;
  patchPane(pane: PaneId, patch: Partial<PaneState>): void;
  // Listings and batches may overlap (a refresh while files are sent); the window is busy
  // while any of them runs.
  busyOn(): void;
  busyOff(): void;
  // Entries by key, in the order of `keys`; rows no longer listed are dropped.
  lookup(pane: PaneId, keys: readonly string[]): DirEntry[];
  folderOf(pane: PaneId): PathRef;
  relist(pane: PaneId): Promise<void>;
  // The pane's commands with the window's session as it is now.
  reach(pane: PaneId): PaneCommands | null;
}

// A step the server did not answer in time, a transfer that stalled, or a request its client gave
// up on: its SFTP server has stopped answering (one busy worker answers nothing else), and only
// a new session helps.
const STOPPED = /(?:: timed out|(?:read|write) stalled — connection lost\?|no reply within \d+ s)$/;

export const errorStatus = (e: unknown): StatusText => {
  const err = errorText(e);
  if (STOPPED.test(err)) return { key: 'sftp.stopped', values: { err } };
  return { key: 'sftp.error', values: { err } };
};

type PaneView = Pick<SftpState, 'sessionId' | 'busy' | PaneId>;

// The pane has something to act on: the server's a session, this machine's a folder.
function ready(s: PaneView, pane: PaneId): boolean {
  return PANE_RULES[pane].viaSession ? s.sessionId !== null : s[pane].path !== '';
}

// The pane can be listed again and take a new folder.
export function canList(s: PaneView, pane: PaneId): boolean {
  return ready(s, pane) && !(PANE_RULES[pane].viaSession && s.busy);
}

// The pane's entries can be sent to the other pane now: over the session, one batch at a time,
// into the folder that the other pane shows.
export function canSend(s: PaneView, pane: PaneId): boolean {
  const to: PaneId = pane === 'local' ? 'remote' : 'local';
  return s.sessionId !== null && !s.busy && s[to].path !== '';
}

// The pane can go to its folder's parent.
export function canClimb(s: PaneView, pane: PaneId): boolean {
  return ready(s, pane) && !PANE_RULES[pane].isRoot(s[pane].path);
}
