// The window's SFTP session from its start to the window's close, the server's name for the
// title, this machine's drives and folders, and the status line.
import { errorText } from '../lib/errorText';
import { classifyConnectError } from '../terminal/errors';
import { errorStatus, type SessionState, type SftpSliceContext, type StatusText } from './sftpState';

// A failed connect: a changed host key told readably, anything else as it came.
const connectStatus = (e: unknown): StatusText => {
  const failure = classifyConnectError(errorText(e));
  if (failure.kind !== 'hostKey') return errorStatus(e);
  return { key: 'sftp.hostKeyChanged', values: { host: `${failure.host}:${failure.port}`, fp: failure.offered } };
};

export function createSessionSlice(serverId: string, { deps, set, get, life, setStatus }: SftpSliceContext): SessionState {
  const { backend } = deps;
  // A start that a stop and a later start overtook must not keep the session it opens.
  let generation = 0;

  return {
    serverId,
    sessionId: null,
    serverName: '',
    drives: [],
    special: null,
    status: { key: 'sftp.connecting' },

    async start() {
      const gen = ++generation;
      life.stopped = false;
      const connect = (async () => {
        try {
          const { id, home } = await backend.sftpConnect(serverId);
          if (life.stopped || gen !== generation) {
            // The window went while connecting: the session is nobody's.
            await backend.sftpDisconnect(id).catch(() => {});
            return;
          }
          set({ sessionId: id });
          await get().list('remote', home);
        } catch (e) {
          setStatus(connectStatus(e));
        }
      })();
      const name = (async () => {
        try {
          const config = await backend.loadConfig();
          const server = config.servers.find((s) => s.id === serverId);
          if (server && !life.stopped) set({ serverName: server.name || server.host || '' });
        } catch {
          // the name is only a label
        }
      })();
      const local = (async () => {
        try {
          const drives = await backend.localDrives();
          const special = await backend.localSpecialDirs();
          if (life.stopped) return;
          set({ drives, special });
          await get().list('local', special.home);
        } catch (e) {
          setStatus(errorStatus(e));
        }
      })();
      await Promise.all([connect, name, local]);
    },

    async confirmClose() {
      const n = get().editsOpen;
      if (n === 0 || get().sessionId === null) return true;
      return deps.confirm(deps.t('sftp.closeWithEdits', { n }));
    },

    async stop() {
      if (life.stopped) return;
      life.stopped = true;
      const id = get().sessionId;
      if (id === null) return;
      set({ sessionId: null });
      await backend.sftpDisconnect(id).catch(() => {});
    },
  };
}
