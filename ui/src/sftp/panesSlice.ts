// The two panes: listing a folder, climbing to its parent, the order of the rows, the selection
// and the path field. Every rule is written once for both panes; their file systems
// (paneFs.ts) say where they differ.
import { DEFAULT_SORT, entryKey, nextSort, parentRef, pathOf, sortEntries, type DirEntry, type PathRef } from './paths';
import { EMPTY_SELECTION, clickSelect, moveSelect, selectAll } from './selection';
import { canClimb, canList, errorStatus, type PaneId, type PaneState, type PanesState, type SftpSliceContext } from './sftpState';

const emptyPane = (path: string): PaneState => ({
  path,
  pathRaw: undefined,
  entries: [],
  sorted: [],
  sel: EMPTY_SELECTION,
  sort: DEFAULT_SORT,
  newFolder: null,
});

export function createPanesSlice(ctx: SftpSliceContext): PanesState {
  const { set, get, fs, patchPane, setStatus, folderOf, relist } = ctx;
  // Only the newest listing of a pane lands: a slow reply for a folder the person has since
  // left must not take the pane back there.
  const listingSeq: Record<PaneId, number> = { local: 0, remote: 0 };
  const setListing = (pane: PaneId, path: string, pathRaw: string | undefined, entries: DirEntry[]): void => {
    patchPane(pane, { path, pathRaw, entries, sorted: sortEntries(entries, get()[pane].sort), sel: EMPTY_SELECTION });
  };
  const rowsOf = (pane: PaneId): string[] => get()[pane].sorted.map(entryKey);
  const listAt = (pane: PaneId, at: PathRef): Promise<void> => get().list(pane, at.text, at.raw);

  return {
    local: emptyPane(''),
    remote: emptyPane('/'),
    active: 'remote',
    pathEdit: null,

    async list(pane, path, pathRaw) {
      const commands = ctx.reach(pane);
      if (!commands) return;
      const told = fs[pane].viaSession;
      if (told) {
        ctx.busyOn();
        setStatus({ key: 'sftp.loading' });
      }
      const seq = ++listingSeq[pane];
      try {
        const entries = await commands.list({ text: path, raw: pathRaw });
        if (seq !== listingSeq[pane]) return;
        setListing(pane, path, pathRaw, entries);
        if (told) setStatus({ key: 'sftp.items', values: { n: entries.length } });
      } catch (e) {
        if (seq === listingSeq[pane]) setStatus(errorStatus(e));
      } finally {
        if (told) ctx.busyOff();
      }
    },

    async refresh(pane) {
      if (canList(get(), pane)) await relist(pane);
    },

    async goUp(pane) {
      if (!canClimb(get(), pane)) return;
      await listAt(pane, parentRef(folderOf(pane), fs[pane].parent));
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
      const [entry] = ctx.lookup(pane, [key]);
      if (!entry) return;
      if (entry.isDir) {
        await listAt(pane, pathOf(entry));
      } else {
        await get().transfer(fs[pane].sends, [key]);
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
      await listAt(p.pane, p.draft === here.text ? here : { text: path });
    },
  };
}
