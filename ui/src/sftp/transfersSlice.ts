// Files sent between the panes and dropped from the desktop, one batch at a time, with the
// questions before replacing, the batch's position and speed, and the log of every file.
import { errorText } from '../lib/errorText';
import type { PaneId } from './paneFs';
import { baseName, nameKey, nameOf, pathOf, type PathRef } from './paths';
import { canSend, errorStatus, type SftpSliceContext, type TransfersState } from './sftpState';
import { EMPTY_LOG, NO_SPEED, logFileDone, logProgress, nextSpeed, type Direction } from './transfers';

const BATCH: Record<Direction, { from: PaneId; to: PaneId; sending: string; sent: string }> = {
  up: { from: 'local', to: 'remote', sending: 'sftp.uploading', sent: 'sftp.uploadedMany' },
  down: { from: 'remote', to: 'local', sending: 'sftp.downloading', sent: 'sftp.downloadedMany' },
};

interface BatchItem {
  name: string;
  source: PathRef;
  as: PathRef;
}

export function createTransfersSlice(ctx: SftpSliceContext): TransfersState {
  const { deps, set, get, fs, life, setStatus, folderOf } = ctx;
  const { t } = deps;
  // What the files of the running batch told as each was done (the events come before each
  // call's reply): how many were written, a folder counting each of its files, and the names
  // that arriving files whose server name is not UTF-8 were saved under.
  let written: { dir: Direction; files: number; savedAs: string[] } | null = null;

  // Asks before replacing: one question for one name, one for several.
  const confirmOverwrite = (conflicts: readonly string[]): Promise<boolean> => {
    if (conflicts.length === 0) return Promise.resolve(true);
    if (conflicts.length === 1) return deps.confirm(t('sftp.overwrite', { name: conflicts[0] }));
    return deps.confirm(t('sftp.overwriteMany', { n: conflicts.length }));
  };

  // A no to the question: the status must not keep an earlier batch's result, which would read
  // as this one's.
  const declined = (): void => setStatus({ key: 'sftp.nothingTransferred' });

  // Sends the items one after the other through the session `id`, each into the target's
  // folder as it is at that moment; a failure is kept and the rest still go.
  const runBatch = async (dir: Direction, id: string, items: readonly BatchItem[]): Promise<void> => {
    const { to, sending, sent } = BATCH[dir];
    // A session reaches both file systems.
    const target = fs[to].reach(id)!;
    let lastError: string | null = null;
    const told = { dir, files: 0, savedAs: [] as string[] };
    written = told;
    try {
      for (let i = 0; i < items.length; i++) {
        const item = items[i];
        if (life.stopped) break;
        set({ batch: { index: i + 1, count: items.length } });
        setStatus({ key: sending, values: { name: item.name } });
        try {
          await target.receive(item.source, item.as, folderOf(to));
        } catch (e) {
          lastError = errorText(e);
        }
      }
      set({ batch: null, progress: null, speed: NO_SPEED });
      if (life.stopped) return;
      await ctx.relist(to);
    } finally {
      if (written === told) written = null;
    }
    const n = told.files;
    if (lastError !== null) setStatus(errorStatus(lastError));
    else if (told.savedAs.length === 0) setStatus({ key: sent, values: { n } });
    else if (told.savedAs.length === 1) setStatus({ key: 'sftp.savedAs', values: { n, name: baseName(told.savedAs[0]) } });
    else setStatus({ key: 'sftp.savedAsMany', values: { n } });
  };

  return {
    busy: false,
    dropHover: false,
    progress: null,
    batch: null,
    speed: NO_SPEED,
    log: EMPTY_LOG,

    async transfer(dir, keys) {
      const s = get();
      const id = s.sessionId;
      const { from, to } = BATCH[dir];
      if (id === null || !canSend(s, from) || keys.length === 0) return;
      let entries = ctx.lookup(from, keys);
      if (entries.length === 0) return;
      // A name that is not UTF-8 that takes a free name on arrival never replaces a file, so it
      // asks nothing; and it goes last, so that a file whose own name it now reads as keeps
      // that name.
      const freeNamed = fs[to].freeNameForRaw;
      if (freeNamed) entries = [...entries.filter((e) => e.nameRaw === undefined), ...entries.filter((e) => e.nameRaw !== undefined)];
      const present = new Set(s[to].entries.map(nameKey));
      const conflicts = entries.filter((e) => (!freeNamed || e.nameRaw === undefined) && present.has(nameKey(e)));
      if (!(await confirmOverwrite(conflicts.map((e) => e.name)))) return declined();
      // The question may have taken long: another batch may have started meanwhile.
      if (get().busy || life.stopped) return;
      ctx.busyOn();
      try {
        await runBatch(dir, id, entries.map((e) => ({ name: e.name, source: pathOf(e), as: nameOf(e) })));
      } finally {
        ctx.busyOff();
      }
    },

    async dropUpload(paths) {
      const s = get();
      const id = s.sessionId;
      if (id === null || s.busy || paths.length === 0) return;
      // Busy at once, so that a second drop while the question is open is ignored.
      ctx.busyOn();
      try {
        const items = paths.map((p) => ({ name: baseName(p), source: { text: p }, as: { text: baseName(p) } }));
        const present = new Set(s.remote.entries.map(nameKey));
        if (!(await confirmOverwrite(items.filter((i) => present.has(i.name)).map((i) => i.name)))) return declined();
        await runBatch('up', id, items);
      } finally {
        ctx.busyOff();
      }
    },

    setDropHover(on) {
      if (get().dropHover !== on) set({ dropHover: on });
    },

    onProgress(p) {
      if (life.stopped || p.id !== get().sessionId) return;
      const s = get();
      set({
        log: logProgress(s.log, p),
        // Outside a batch (a transfer another action started) only the log takes it.
        ...(s.busy ? { progress: p, speed: nextSpeed(s.speed, p, deps.now()) } : {}),
      });
    },

    onFileDone(d) {
      if (life.stopped || d.id !== get().sessionId) return;
      if (written !== null && d.ok && d.dir === written.dir) {
        written.files++;
        if (d.savedAs !== undefined && d.dir === 'down') written.savedAs.push(d.savedAs);
      }
      set({ log: logFileDone(get().log, d) });
    },

    clearLog() {
      set({ log: EMPTY_LOG });
    },
  };
}
