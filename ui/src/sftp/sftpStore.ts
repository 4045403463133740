// The state and actions of one file manager window, made of five slices: its SFTP session and
// status line (sessionSlice.ts), the two panes (panesSlice.ts), what is done to their entries
// (entriesSlice.ts), transfers with their progress and log (transfersSlice.ts) and the window's
// layout (viewSlice.ts). One store per window; the component draws it and turns pointer and key
// events into these actions. Its services (the back end's commands, the confirmation box, the
// clipboard, the clock, storage and the texts) come in from outside, which keeps every rule
// here testable without a host.
import { createStore } from 'zustand/vanilla';
import { createEntriesSlice } from './entriesSlice';
import { paneFileSystems } from './paneFs';
import { createPanesSlice } from './panesSlice';
import { entryKey, type DirEntry, type PathRef } from './paths';
import { createSessionSlice } from './sessionSlice';
import type { PaneId, SftpDeps, SftpSliceContext, SftpState, SftpStore } from './sftpState';
import { createTransfersSlice } from './transfersSlice';
import { createViewSlice } from './viewSlice';

export { canClimb, canList, canSend, type PaneId, type SftpCommands, type SftpStore } from './sftpState';

export function createSftpStore(serverId: string, deps: SftpDeps): SftpStore {
  return createStore<SftpState>()((set, get) => {
    const life = { stopped: false };
    let busyCount = 0;
    const folderOf = (pane: PaneId): PathRef => ({ text: get()[pane].path, raw: get()[pane].pathRaw });
    const fs = paneFileSystems(deps.backend);

    const context: SftpSliceContext = {
      deps,
      set,
      get,
      fs,
      life,
      setStatus(status) {
        if (!life.stopped) set({ status });
      },
      patchPane(pane, patch) {
        if (!life.stopped) set({ [pane]: { ...get()[pane], ...patch } } as Pick<SftpState, PaneId>);
      },
      // One that ends cannot unlock another that still runs.
      busyOn() {
        busyCount++;
        set({ busy: true });
      },
      busyOff() {
        busyCount = Math.max(0, busyCount - 1);
        set({ busy: busyCount > 0 });
      },
      lookup(pane, keys) {
        const byKey = new Map(get()[pane].entries.map((e) => [entryKey(e), e] as const));
        return keys.flatMap((k): DirEntry[] => {
          const e = byKey.get(k);
          return e ? [e] : [];
        });
      },
      folderOf,
      relist(pane) {
        const here = folderOf(pane);
        return get().list(pane, here.text, here.raw);
      },
      reach: (pane) => fs[pane].reach(get().sessionId),
    };
    return {
      ...createSessionSlice(serverId, context),
      ...createPanesSlice(context),
      ...createEntriesSlice(context),
      ...createTransfersSlice(context),
      ...createViewSlice(context),
    };
  });
}
