// The state and actions of one file manager window: its SFTP session, the local and the remote
// pane, transfers with their progress and log, and the status line. One store per window; the
// component draws it and turns pointer and key events into these actions. Its services (the
// back end's commands, the confirmation box, the clipboard, the clock, storage and the texts)
// come in from outside, which keeps every rule here testable without a host.
import { createStore, type StoreApi } from 'zustand/vanilla';
import type { Backend } from '../bridge/backend';
import type { SpecialDirs } from '../model/files';
import type { Server } from '../model/records';
import type { StorageFn } from '../lib/storage';
import type { TranslateValues } from '../i18n/translate';
import {
  DEFAULT_SORT,
  baseName,
  entryKey,
  isLocalRoot,
  isPlainRemoteName,
  joinRef,
  localJoin,
  localParent,
  nameKey,
  nameOf,
  nextSort,
  parentRef,
  pathOf,
  remoteJoin,
  remoteParent,
  sortEntries,
  type DirEntry,
  type PathRef,
  type SortKey,
  type SortSpec,
} from './paths';
import { classifyConnectError } from '../terminal/errors';
import { loadCols, loadSplit, saveCols, saveSplit, type ColumnWidths } from './prefs';
import { EMPTY_SELECTION, clickSelect, moveSelect, selectAll, type Modifiers, type Selection } from './selection';
import {
  EMPTY_LOG,
  NO_SPEED,
  logFileDone,
  logProgress,
  nextSpeed,
  type Direction,
  type SftpFileDone,
  type SftpProgress,
  type SpeedState,
  type TransferLog,
} from './transfers';
import { errorText } from '../lib/errorText';

export type PaneId = 'local' | 'remote';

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

export type SftpCommands = Pick<
  Backend,
  | 'sftpConnect'
  | 'sftpList'
  | 'sftpUpload'
  | 'sftpDownload'
  | 'sftpMkdir'
  | 'sftpRemove'
  | 'sftpRename'
  | 'sftpEditOpen'
  | 'sftpDisconnect'
  | 'localList'
  | 'localDrives'
  | 'localSpecialDirs'
  | 'localMkdir'
  | 'localTrash'
  | 'localRename'
  | 'localReveal'
> & {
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

export interface SftpState {
  serverId: string;
  sessionId: string | null;
  serverName: string;
  local: PaneState;
  remote: PaneState;
  drives: string[];
  special: SpecialDirs | null;
  active: PaneId;
  status: StatusText;
  busy: boolean;
  dropHover: boolean;
  progress: SftpProgress | null;
  batch: { index: number; count: number } | null;
  speed: SpeedState;
  log: TransferLog;
  logOpen: boolean;
  cols: ColumnWidths;
  split: number;
  pathEdit: { pane: PaneId; draft: string } | null;
  menu: MenuState | null;
  rename: { pane: PaneId; key: string; draft: string } | null;

  // Opens the session and lists both panes; a later start (a remount) supersedes it.
  start(): Promise<void>;
  // The window is going: the session (if any) is dropped, and late replies are ignored.
  stop(): Promise<void>;
  listRemote(path: string, pathRaw?: string): Promise<void>;
  listLocal(path: string, pathRaw?: string): Promise<void>;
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
  open(pane: PaneId, key: string): Promise<void>;
  transfer(dir: Direction, keys: string[]): Promise<void>;
  // Paths from the desktop's file manager.
  dropUpload(paths: string[]): Promise<void>;
  setDropHover(on: boolean): void;
  deleteRemote(keys: string[]): Promise<void>;
  trashLocal(keys: string[]): Promise<void>;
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
  copyPaths(paths: string[]): Promise<void>;
  reveal(key: string): Promise<void>;
  startPathEdit(pane: PaneId): void;
  setPathDraft(text: string): void;
  commitPathEdit(): Promise<void>;
  cancelPathEdit(): void;
  openMenu(menu: MenuState): void;
  closeMenu(): void;
  toggleLog(): void;
  clearLog(): void;
  setCols(cols: ColumnWidths, persist: boolean): void;
  setSplit(split: number, persist: boolean): void;
  onProgress(p: SftpProgress): void;
  onFileDone(d: SftpFileDone): void;
  onEditUploaded(name: string): Promise<void>;
  onEditError(error: string): void;
}

export type SftpStore = StoreApi<SftpState>;

// A step the server did not answer in time, a transfer that stalled, or a request its client gave
// up on: its SFTP server has stopped answering (one busy worker answers nothing else), and only
// a new session helps.
const STOPPED = /(?:: timed out|(?:read|write) stalled — connection lost\?|no reply within \d+ s)$/;

const errorStatus = (e: unknown): StatusText => {
  const err = errorText(e);
  if (STOPPED.test(err)) return { key: 'sftp.stopped', values: { err } };
  return { key: 'sftp.error', values: { err } };
};

// A failed connect: a changed host key told readably, anything else as it came.
const connectStatus = (e: unknown): StatusText => {
  const failure = classifyConnectError(errorText(e));
  if (failure.kind !== 'hostKey') return errorStatus(e);
  return { key: 'sftp.hostKeyChanged', values: { host: `${failure.host}:${failure.port}`, fp: failure.offered } };
};

// The error of a download whose name the server sent could leave the chosen folder.
export function unsafeNameError(name: string): string {
  return `refused a name from the server: ${JSON.stringify(name)} is not a plain file name`;
}

const emptyPane = (path: string): PaneState => ({
  path,
  pathRaw: undefined,
  entries: [],
  sorted: [],
  sel: EMPTY_SELECTION,
  sort: DEFAULT_SORT,
  newFolder: null,
});

export function createSftpStore(serverId: string, deps: SftpDeps): SftpStore {
  return createStore<SftpState>()((set, get) => {
    const { backend, t } = deps;
    let stopped = false;
    // A start that a stop and a later start overtook must not keep the session it opens.
    let generation = 0;
    // Listings and batches may overlap (a refresh while files are sent); the window is busy
    // while any of them runs, so one that ends cannot unlock another that still runs.
    let busyCount = 0;
    const busyOn = (): void => {
      busyCount++;
      set({ busy: true });
    };
    const busyOff = (): void => {
      busyCount = Math.max(0, busyCount - 1);
      set({ busy: busyCount > 0 });
    };

    const patchPane = (pane: PaneId, patch: Partial<PaneState>): void => {
      if (stopped) return;
      set({ [pane]: { ...get()[pane], ...patch } } as Pick<SftpState, PaneId>);
    };
    // Only the newest listing of a pane lands: a slow reply for a folder the person has since
    // left must not take the pane back there.
    const listingSeq: Record<PaneId, number> = { local: 0, remote: 0 };
    const setListing = (pane: PaneId, path: string, pathRaw: string | undefined, entries: DirEntry[]): void => {
      patchPane(pane, { path, pathRaw, entries, sorted: sortEntries(entries, get()[pane].sort), sel: EMPTY_SELECTION });
    };
    const setStatus = (status: StatusText): void => {
      if (!stopped) set({ status });
    };
    const rowsOf = (pane: PaneId): string[] => get()[pane].sorted.map(entryKey);
    // Entries by key, in the order of `keys`; rows no longer listed are dropped.
    const lookup = (pane: PaneId, keys: readonly string[]): DirEntry[] => {
      const byKey = new Map(get()[pane].entries.map((e) => [entryKey(e), e] as const));
      return keys.flatMap((k) => {
        const e = byKey.get(k);
        return e ? [e] : [];
      });
    };
    const folderOf = (pane: PaneId): PathRef => ({ text: get()[pane].path, raw: get()[pane].pathRaw });
    const list = (pane: PaneId, at: PathRef): Promise<void> =>
      pane === 'remote' ? get().listRemote(at.text, at.raw) : get().listLocal(at.text, at.raw);
    const relist = (pane: PaneId): Promise<void> => list(pane, folderOf(pane));
    // Names of downloads whose server name is not UTF-8 and that were saved under another name,
    // while a batch runs (the events come before each call's reply).
    let savedAs: string[] | null = null;

    // Asks before replacing: one question for one name, one for several.
    const confirmOverwrite = (conflicts: readonly string[]): Promise<boolean> => {
      if (conflicts.length === 0) return Promise.resolve(true);
      if (conflicts.length === 1) return deps.confirm(t('sftp.overwrite', { name: conflicts[0] }));
      return deps.confirm(t('sftp.overwriteMany', { n: conflicts.length }));
    };

    // Sends the items one after the other; a failure is kept and the rest still go.
    const runBatch = async (
      dir: Direction,
      items: readonly { name: string; send: () => Promise<unknown> }[],
    ): Promise<void> => {
      let ok = 0;
      let lastError: string | null = null;
      for (let i = 0; i < items.length; i++) {
        const item = items[i];
        if (stopped) break;
        set({ batch: { index: i + 1, count: items.length } });
        setStatus({ key: dir === 'up' ? 'sftp.uploading' : 'sftp.downloading', values: { name: item.name } });
        try {
          await item.send();
          ok++;
        } catch (e) {
          lastError = errorText(e);
        }
      }
      set({ batch: null, progress: null, speed: NO_SPEED });
      if (stopped) return;
      await relist(dir === 'up' ? 'remote' : 'local');
      setStatus(
        lastError !== null
          ? errorStatus(lastError)
          : { key: dir === 'up' ? 'sftp.uploadedMany' : 'sftp.downloadedMany', values: { n: ok } },
      );
    };
    const runDownloads = async (items: readonly { name: string; send: () => Promise<unknown> }[]): Promise<void> => {
      savedAs = [];
      try {
        await runBatch('down', items);
      } finally {
        const renamed = savedAs;
        savedAs = null;
        if (renamed.length > 0 && !stopped && get().status.key === 'sftp.downloadedMany') {
          const n = get().status.values?.n ?? 0;
          setStatus(
            renamed.length === 1
              ? { key: 'sftp.savedAs', values: { n, name: baseName(renamed[0]) } }
              : { key: 'sftp.savedAsMany', values: { n } },
          );
        }
      }
    };

    return {
      serverId,
      sessionId: null,
      serverName: '',
      local: emptyPane(''),
      remote: emptyPane('/'),
      drives: [],
      special: null,
      active: 'remote',
      status: { key: 'sftp.connecting' },
      busy: false,
      dropHover: false,
      progress: null,
      batch: null,
      speed: NO_SPEED,
      log: EMPTY_LOG,
      logOpen: false,
      cols: loadCols(deps.storage),
      split: loadSplit(deps.storage),
      pathEdit: null,
      menu: null,
      rename: null,

      async start() {
        const gen = ++generation;
        stopped = false;
        const connect = (async () => {
          try {
            const { id, home } = await backend.sftpConnect(serverId);
            if (stopped || gen !== generation) {
              // The window went while connecting: the session is nobody's.
              await backend.sftpDisconnect(id).catch(() => {});
              return;
            }
            set({ sessionId: id });
            await get().listRemote(home);
          } catch (e) {
            setStatus(connectStatus(e));
          }
        })();
        const name = (async () => {
          try {
            const config = await backend.loadConfig();
            const server = config.servers.find((s) => s.id === serverId);
            if (server && !stopped) set({ serverName: server.name || server.host || '' });
          } catch {
            // the name is only a label
          }
        })();
        const local = (async () => {
          try {
            const drives = await backend.localDrives();
            const special = await backend.localSpecialDirs();
            if (stopped) return;
            set({ drives, special });
            await get().listLocal(special.home);
          } catch (e) {
            setStatus(errorStatus(e));
          }
        })();
        await Promise.all([connect, name, local]);
      },

      async stop() {
        if (stopped) return;
        stopped = true;
        const id = get().sessionId;
        if (id === null) return;
        set({ sessionId: null });
        await backend.sftpDisconnect(id).catch(() => {});
      },

      async listRemote(path, pathRaw) {
        const id = get().sessionId;
        if (id === null) return;
        busyOn();
        setStatus({ key: 'sftp.loading' });
        const seq = ++listingSeq.remote;
        try {
          const entries = await backend.sftpList(id, path, pathRaw);
          if (seq !== listingSeq.remote) return;
          setListing('remote', path, pathRaw, entries);
          setStatus({ key: 'sftp.items', values: { n: entries.length } });
        } catch (e) {
          if (seq === listingSeq.remote) setStatus(errorStatus(e));
        } finally {
          busyOff();
        }
      },

      async listLocal(path, pathRaw) {
        const seq = ++listingSeq.local;
        try {
          const entries = await backend.localList(path, pathRaw);
          if (seq === listingSeq.local) setListing('local', path, pathRaw, entries);
        } catch (e) {
          if (seq === listingSeq.local) setStatus(errorStatus(e));
        }
      },

      async refresh(pane) {
        const s = get();
        if (pane === 'remote') {
          if (s.sessionId !== null && !s.busy) await relist('remote');
        } else if (s.local.path) {
          await relist('local');
        }
      },

      async goUp(pane) {
        const s = get();
        if (pane === 'remote') {
          if (s.sessionId === null || s.remote.path === '/') return;
          await list('remote', parentRef(folderOf('remote'), remoteParent));
        } else {
          if (!s.local.path || isLocalRoot(s.local.path)) return;
          await list('local', parentRef(folderOf('local'), localParent));
        }
      },

      setActive(pane) {
        if (get().active !== pane) set({ active: pane });
      },

      setSort(pane, key) {
        const p = get()[pane];
        const sort = nextSort(p.sort, key);
        patchPane(pane, { sort, sorted: sortEntries(p.entries, sort) });
      },

      click(pane, key, mods) {
        patchPane(pane, { sel: clickSelect(rowsOf(pane), get()[pane].sel, key, mods) });
      },

      move(pane, to, shift) {
        patchPane(pane, { sel: moveSelect(rowsOf(pane), get()[pane].sel, to, shift) });
      },

      selectAll(pane) {
        patchPane(pane, { sel: selectAll(rowsOf(pane), get()[pane].sel) });
      },

      clearSelection(pane) {
        if (get()[pane].sel.selected.length > 0) patchPane(pane, { sel: EMPTY_SELECTION });
      },

      selectForMenu(pane, key) {
        if (!get()[pane].sel.selected.includes(key)) patchPane(pane, { sel: { selected: [key], anchor: key, lead: key } });
      },

      async open(pane, key) {
        const [entry] = lookup(pane, [key]);
        if (!entry) return;
        if (entry.isDir) {
          await list(pane, pathOf(entry));
        } else {
          await get().transfer(pane === 'local' ? 'up' : 'down', [key]);
        }
      },

      async transfer(dir, keys) {
        const s = get();
        const id = s.sessionId;
        if (id === null || s.busy || keys.length === 0) return;
        const [from, to]: PaneId[] = dir === 'up' ? ['local', 'remote'] : ['remote', 'local'];
        let entries = lookup(from, keys);
        if (entries.length === 0) return;
        if (dir === 'down' && !s.local.path) return;
        // A download whose server name is not UTF-8 never replaces a file (the back end gives
        // it a free name), so it asks nothing; and it goes last, so that a file whose own name
        // it now reads as keeps that name.
        if (dir === 'down') entries = [...entries.filter((e) => e.nameRaw === undefined), ...entries.filter((e) => e.nameRaw !== undefined)];
        const present = new Set(s[to].entries.map(nameKey));
        const conflicts = entries.filter((e) => (dir === 'up' || e.nameRaw === undefined) && present.has(nameKey(e)));
        if (!(await confirmOverwrite(conflicts.map((e) => e.name)))) return;
        // The question may have taken long: another batch may have started meanwhile.
        if (get().busy || stopped) return;
        busyOn();
        try {
          const items = entries.map((e) => ({
            name: e.name,
            send: () => {
              const source = pathOf(e);
              if (dir === 'up') {
                // The server gets the name's exact bytes.
                const target = joinRef(folderOf('remote'), nameOf(e), remoteJoin);
                return backend.sftpUpload(id, source.text, target.text, source.raw, target.raw);
              }
              // Never joined into a local path: such a name could write outside the folder.
              if (!isPlainRemoteName(e.name)) return Promise.reject(unsafeNameError(e.name));
              const target = joinRef(folderOf('local'), { text: e.name }, localJoin);
              return backend.sftpDownload(id, source.text, target.text, source.raw, target.raw);
            },
          }));
          await (dir === 'up' ? runBatch('up', items) : runDownloads(items));
        } finally {
          busyOff();
        }
      },

      async dropUpload(paths) {
        const s = get();
        const id = s.sessionId;
        if (id === null || s.busy || paths.length === 0) return;
        // Busy at once, so that a second drop while the question is open is ignored.
        busyOn();
        try {
          const items = paths.map((p) => ({ path: p, name: baseName(p) }));
          const present = new Set(s.remote.entries.map(nameKey));
          if (!(await confirmOverwrite(items.filter((i) => present.has(i.name)).map((i) => i.name)))) return;
          await runBatch(
            'up',
            items.map((i) => ({
              name: i.name,
              send: () => {
                const target = joinRef(folderOf('remote'), { text: i.name }, remoteJoin);
                return backend.sftpUpload(id, i.path, target.text, undefined, target.raw);
              },
            })),
          );
        } finally {
          busyOff();
        }
      },

      setDropHover(on) {
        if (get().dropHover !== on) set({ dropHover: on });
      },

      async deleteRemote(keys) {
        const id = get().sessionId;
        if (id === null) return;
        const entries = lookup('remote', keys);
        if (entries.length === 0) return;
        const question =
          entries.length === 1 ? t('sftp.confirmDelete', { name: entries[0].name }) : t('sftp.deleteMany', { n: entries.length });
        if (!(await deps.confirm(question))) return;
        let lastError: string | null = null;
        for (const e of entries) {
          try {
            await backend.sftpRemove(id, e.path, e.isDir, e.pathRaw);
          } catch (err) {
            lastError = errorText(err);
          }
        }
        await relist('remote');
        if (lastError !== null) setStatus(errorStatus(lastError));
      },

      async trashLocal(keys) {
        const entries = lookup('local', keys);
        if (entries.length === 0) return;
        const question =
          entries.length === 1 ? t('sftp.trashOne', { name: entries[0].name }) : t('sftp.trashMany', { n: entries.length });
        if (!(await deps.confirm(question))) return;
        let ok = 0;
        let lastError: string | null = null;
        for (const e of entries) {
          try {
            await backend.localTrash(e.path, e.pathRaw);
            ok++;
          } catch (err) {
            lastError = errorText(err);
          }
        }
        await relist('local');
        setStatus(lastError !== null ? errorStatus(lastError) : { key: 'sftp.trashed', values: { n: ok } });
      },

      async removeSelected(pane) {
        const selected = get()[pane].sel.selected;
        if (selected.length === 0) return;
        await (pane === 'remote' ? get().deleteRemote(selected) : get().trashLocal(selected));
      },

      openNewFolder(pane) {
        const s = get();
        if (pane === 'remote' ? s.sessionId === null || s.busy : !s.local.path) return;
        patchPane(pane, { newFolder: '' });
      },

      setNewFolderDraft(pane, text) {
        if (get()[pane].newFolder !== null) patchPane(pane, { newFolder: text });
      },

      closeNewFolder(pane) {
        if (get()[pane].newFolder !== null) patchPane(pane, { newFolder: null });
      },

      async commitNewFolder(pane) {
        const s = get();
        const name = (s[pane].newFolder ?? '').trim();
        patchPane(pane, { newFolder: null });
        if (!name) return;
        try {
          if (pane === 'remote') {
            if (s.sessionId === null) return;
            const made = joinRef(folderOf('remote'), { text: name }, remoteJoin);
            await backend.sftpMkdir(s.sessionId, made.text, made.raw);
          } else {
            const made = joinRef(folderOf('local'), { text: name }, localJoin);
            await backend.localMkdir(made.text, made.raw);
          }
        } catch (e) {
          setStatus(errorStatus(e));
          return;
        }
        await relist(pane);
      },

      startRename(pane, key) {
        const [entry] = lookup(pane, [key]);
        if (entry) set({ rename: { pane, key, draft: entry.name } });
      },

      setRenameDraft(text) {
        const r = get().rename;
        if (r) set({ rename: { ...r, draft: text } });
      },

      cancelRename() {
        if (get().rename) set({ rename: null });
      },

      async commitRename() {
        const r = get().rename;
        if (!r) return;
        set({ rename: null });
        const [entry] = lookup(r.pane, [r.key]);
        // A draft left as it was renames nothing, whatever blanks the name has at its ends; only
        // what the user typed is trimmed.
        if (!entry || r.draft === entry.name) return;
        const name = r.draft.trim();
        if (!name || name === entry.name) return;
        const s = get();
        const from = pathOf(entry);
        try {
          if (r.pane === 'remote') {
            if (s.sessionId === null) return;
            const to = joinRef(folderOf('remote'), { text: name }, remoteJoin);
            await backend.sftpRename(s.sessionId, from.text, to.text, from.raw, to.raw);
          } else {
            const to = joinRef(folderOf('local'), { text: name }, localJoin);
            await backend.localRename(from.text, to.text, from.raw, to.raw);
          }
        } catch (e) {
          setStatus(errorStatus(e));
          return;
        }
        await relist(r.pane);
      },

      async editRemote(key) {
        const id = get().sessionId;
        const [entry] = lookup('remote', [key]);
        if (id === null || !entry) return;
        try {
          await backend.sftpEditOpen(id, entry.path, entry.pathRaw);
          setStatus({ key: 'sftp.editOpened', values: { name: entry.name } });
        } catch (e) {
          setStatus(errorStatus(e));
        }
      },

      async copyPaths(paths) {
        if (paths.length === 0) return;
        try {
          await deps.copyText(paths.join('\n'));
        } catch {
          // a clipboard that refuses is not worth a message
        }
        setStatus({ key: 'sftp.copied' });
      },

      async reveal(key) {
        const [entry] = lookup('local', [key]);
        if (!entry) return;
        try {
          await backend.localReveal(entry.path, entry.pathRaw);
        } catch (e) {
          setStatus(errorStatus(e));
        }
      },

      startPathEdit(pane) {
        set({ pathEdit: { pane, draft: get()[pane].path } });
      },

      setPathDraft(text) {
        const p = get().pathEdit;
        if (p) set({ pathEdit: { ...p, draft: text } });
      },

      cancelPathEdit() {
        if (get().pathEdit) set({ pathEdit: null });
      },

      async commitPathEdit() {
        const p = get().pathEdit;
        if (!p) return;
        set({ pathEdit: null });
        const path = p.draft.trim();
        if (!path) return;
        // The folder shown, left as it was, is the folder itself, whatever its bytes.
        const here = folderOf(p.pane);
        await list(p.pane, p.draft === here.text ? here : { text: path });
      },

      openMenu(menu) {
        set({ menu });
      },

      closeMenu() {
        if (get().menu) set({ menu: null });
      },

      toggleLog() {
        set({ logOpen: !get().logOpen });
      },

      clearLog() {
        set({ log: EMPTY_LOG });
      },

      setCols(cols, persist) {
        set({ cols });
        if (persist) saveCols(deps.storage, cols);
      },

      setSplit(split, persist) {
        set({ split });
        if (persist) saveSplit(deps.storage, split);
      },

      onProgress(p) {
        if (stopped || p.id !== get().sessionId) return;
        const s = get();
        set({
          log: logProgress(s.log, p),
          // Outside a batch (a transfer another action started) only the log takes it.
          ...(s.busy ? { progress: p, speed: nextSpeed(s.speed, p, deps.now()) } : {}),
        });
      },

      onFileDone(d) {
        if (stopped || d.id !== get().sessionId) return;
        if (d.savedAs !== undefined && d.dir === 'down') savedAs?.push(d.savedAs);
        set({ log: logFileDone(get().log, d) });
      },

      async onEditUploaded(name) {
        if (stopped) return;
        if (get().sessionId !== null) await relist('remote');
        // After the listing, whose own status would otherwise replace this one at once.
        setStatus({ key: 'sftp.editUploaded', values: { name: baseName(name) } });
      },

      onEditError(error) {
        setStatus(errorStatus(error));
      },
    };
  });
}
