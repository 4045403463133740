// What is done to the listed entries of either pane: removing them, a new folder, renaming,
// and, for one pane only, remote editing and showing a local entry in the file manager; and
// copying their paths.
import { errorText } from '../lib/errorText';
import { baseName, joinRef, nameKey, pathOf } from './paths';
import { canList, errorStatus, type EntriesState, type SftpSliceContext } from './sftpState';

export function createEntriesSlice(ctx: SftpSliceContext): EntriesState {
  const { deps, set, get, fs, life, patchPane, setStatus, lookup, folderOf, relist } = ctx;
  const { backend, t } = deps;

  return {
    rename: null,
    editsOpen: 0,

    async remove(pane, keys) {
      const commands = ctx.reach(pane);
      if (!commands) return;
      const entries = lookup(pane, keys);
      if (entries.length === 0) return;
      const { removal } = fs[pane];
      const question =
        entries.length === 1 ? t(removal.one, { name: entries[0].name }) : t(removal.many, { n: entries.length });
      if (!(await deps.confirm(question))) return;
      let ok = 0;
      let lastError: string | null = null;
      for (const e of entries) {
        try {
          await commands.remove(e);
          ok++;
        } catch (err) {
          lastError = errorText(err);
        }
      }
      await relist(pane);
      if (lastError !== null) setStatus(errorStatus(lastError));
      else if (removal.done) setStatus({ key: removal.done, values: { n: ok } });
    },

    async removeSelected(pane) {
      const selected = get()[pane].sel.selected;
      if (selected.length > 0) await get().remove(pane, selected);
    },

    openNewFolder(pane) {
      if (canList(get(), pane)) patchPane(pane, { newFolder: '' });
    },

    setNewFolderDraft(pane, text) {
      if (get()[pane].newFolder !== null) patchPane(pane, { newFolder: text });
    },

    closeNewFolder(pane) {
      if (get()[pane].newFolder !== null) patchPane(pane, { newFolder: null });
    },

    async commitNewFolder(pane) {
      const name = (get()[pane].newFolder ?? '').trim();
      patchPane(pane, { newFolder: null });
      if (!name) return;
      const commands = ctx.reach(pane);
      if (!commands) return;
      try {
        await commands.mkdir(joinRef(folderOf(pane), { text: name }, fs[pane].join));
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
      const { pane } = r;
      const [entry] = lookup(pane, [r.key]);
      // A draft left as it was renames nothing, whatever blanks the name has at its ends; only
      // what the user typed is trimmed.
      if (!entry || r.draft === entry.name) return;
      const name = r.draft.trim();
      if (!name || name === entry.name) return;
      const commands = ctx.reach(pane);
      if (!commands) return;
      const to = joinRef(folderOf(pane), { text: name }, fs[pane].join);
      const taken = (): boolean => get()[pane].entries.some((e) => nameKey(e) === name);
      const replace = (): Promise<boolean> => deps.confirm(t('sftp.overwrite', { name }));
      // A name the listing shows is replaced only after a yes. One taken since the listing is
      // refused by the back end, which replaces nothing unasked; the listing, read again, then
      // tells whether to ask.
      let overwrite = taken();
      if (overwrite && !(await replace())) return;
      for (;;) {
        try {
          await commands.rename(pathOf(entry), to, overwrite);
          break;
        } catch (e) {
          if (!overwrite) {
            await relist(pane);
            if (taken()) {
              if (!(await replace())) return;
              overwrite = true;
              continue;
            }
          }
          setStatus(errorStatus(e));
          return;
        }
      }
      await relist(pane);
    },

    async editRemote(key) {
      const id = get().sessionId;
      const [entry] = lookup('remote', [key]);
      if (id === null || !entry) return;
      try {
        await backend.sftpEditOpen(id, entry.path, entry.pathRaw);
        // Its saves are uploaded for as long as this window's session lasts.
        set({ editsOpen: get().editsOpen + 1 });
        setStatus({ key: 'sftp.editOpened', values: { name: entry.name } });
      } catch (e) {
        setStatus(errorStatus(e));
      }
    },

    async copyPaths(pane, keys) {
      const paths = lookup(pane, keys).map((e) => e.path);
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

    async onEditUploaded(name) {
      if (life.stopped) return;
      if (get().sessionId !== null) await relist('remote');
      // After the listing, whose own status would otherwise replace this one at once.
      setStatus({ key: 'sftp.editUploaded', values: { name: baseName(name) } });
    },

    onEditError(error) {
      setStatus(errorStatus(error));
    },
  };
}
