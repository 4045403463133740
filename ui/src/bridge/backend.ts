// The page's client of the back end's commands (`backend`), the base64 forms of terminal
// bytes, and the routing of terminal output from the back end's events to the pane that owns
// each session, with the parse acknowledgements that pace the back end's flow control.
import type { DirEntry, SftpSession, SpecialDirs } from '../model/files';
import type { Config, GroupChange, Server, Settings, Snippet } from '../model/records';
import type { ConnectParams, LocalParams } from '../model/session';
import { compact, invoke, listen, type Args, type InvokeFn, type ListenFn } from './transport';

export const BRIDGE_LIMITS = {
  // Parsed bytes that are acknowledged at once instead of waiting for the timer. Together
  // with the back end's 4 MiB stop / 1 MiB resume marks this keeps acknowledgements rare
  // without ever letting the back end stall on a slow page.
  ackThresholdBytes: 262_144,
  // Longest time parsed output waits for its acknowledgement, counted from the first
  // unacknowledged chunk (the timer is not restarted by later chunks).
  ackDelayMs: 200,
  // Torn-down session ids remembered so their late output is dropped rather than queued
  // for a pane that will never come; beyond this the oldest is forgotten.
  recentlyClosedCapacity: 512,
  // Bytes converted per String.fromCharCode call; keeps each call's argument count bounded.
  base64SliceBytes: 32_768,
} as const;

// Where a double-click selection in the terminal stops, unless the user set otherwise.
export const DEFAULT_WORD_SEPARATOR = ' ()[]{}\',"`';

// ---- base64 -------------------------------------------------------------------------------

export function bytesToBase64(bytes: Uint8Array): string {
  const step = BRIDGE_LIMITS.base64SliceBytes;
  let binary = '';
  for (let i = 0; i < bytes.length; i += step) {
    binary += String.fromCharCode.apply(null, bytes.subarray(i, i + step) as unknown as number[]);
  }
  return btoa(binary);
}

// The engine's own decoder where it has one: the loop below costs a millisecond or more for
// each 64 KiB of output, on the page's one thread, ahead of everything else it has to do.
const nativeFromBase64 = (Uint8Array as unknown as { fromBase64?: (text: string) => Uint8Array }).fromBase64;

export function base64ToBytes(b64: string): Uint8Array {
  return nativeFromBase64 ? nativeFromBase64.call(Uint8Array, b64) : base64ToBytesByAtob(b64);
}

export function base64ToBytesByAtob(b64: string): Uint8Array {
  const binary = atob(b64);
  const bytes = new Uint8Array(binary.length);
  for (let i = 0; i < binary.length; i++) bytes[i] = binary.charCodeAt(i);
  return bytes;
}

export function textToBase64(text: string): string {
  return bytesToBase64(new TextEncoder().encode(text));
}

// ---- Commands -----------------------------------------------------------------------------

// Usage totals and the export and import summaries are read member by member where they are
// shown (a back end of another version may send more or fewer), so they stay open records.
export type UsageTotals = Record<string, unknown>;
export type ExportSummary = Record<string, unknown>;
export type ImportSummary = Record<string, unknown>;

export function createBackend(invokeFn: InvokeFn) {
  const call = <T>(cmd: string, args: Args = {}): Promise<T> => invokeFn(cmd, compact(args)) as Promise<T>;
  return {
    loadConfig: () => call<Config>('load_config'),
    // `base` is the entry as the page showed it: the back end writes the copy only while the
    // file still holds that entry unchanged, so a hand edit made since is never undone.
    saveServer: (server: Server, base?: Server) => call<Server>('save_server', { server, base }),
    deleteServer: (id: string) => call<null>('delete_server', { id }),
    // Before anything is kept under an entry's id (a secret, a tab to restore): an entry of
    // servers.toml without an id of its own is known by one made from its content, which a hand
    // edit would change; this writes such ids to the file.
    saveServerIds: (ids: string[]) => call<null>('save_server_ids', { ids }),
    saveServerOrder: (ids: string[]) => call<null>('save_server_order', { ids }),
    // With `group`, a group renamed or deleted goes into the same write as the list, with all
    // of its entries, or nothing is written when they changed on disk. With `base`, the list as
    // the page showed it, nothing is written over a list changed on disk since.
    saveFolders: (folders: string[], group?: GroupChange, base?: string[]) =>
      call<null>('save_folders', { folders, group, base }),
    importSshConfig: () => call<{ added: number; skipped: number }>('import_ssh_config'),
    configPath: () => call<string>('config_path'),
    // `base` is the settings as the page last read or saved them: only the fields that differ
    // from it are written, onto the settings as the file holds them now.
    saveSettings: (settings: Settings, base?: Settings) => call<null>('save_settings', { settings, base }),
    // `base` is the list as the page showed it: nothing is written over a list changed on disk since.
    saveSnippets: (snippets: Snippet[], base?: Snippet[]) => call<null>('save_snippets', { snippets, base }),
    openConfig: (reveal: boolean) => call<null>('open_config', { reveal }),
    usageToday: () => call<UsageTotals>('usage_today'),
    usageRemote: (serverId: string) => call<UsageTotals>('usage_remote', { serverId }),
    sendWebhook: (url: string, text: string) => call<null>('send_webhook', { url, text }),
    saveTextFile: (path: string, contents: string) => call<null>('save_text_file', { path, contents }),
    setSecret: (serverId: string, secret: string) => call<null>('set_secret', { serverId, secret }),
    copySecret: (fromId: string, toId: string) => call<null>('copy_secret', { fromId, toId }),
    hasSecret: (serverId: string) => call<boolean>('has_secret', { serverId }),
    forgetHostKey: (host: string, port: number) => call<null>('forget_host_key', { host, port }),
    takeInitialCwd: () => call<string | null>('take_initial_cwd'),
    setContextMenu: (enabled: boolean) => call<null>('set_context_menu', { enabled }),
    contextMenuInstalled: () => call<boolean>('context_menu_installed'),
    uploadClipboardImage: (serverId?: string) => call<string | null>('upload_clipboard_image', { serverId }),
    // The server id comes last in both upload forms.
    uploadImageBytes: (b64: string, ext: string, serverId?: string) =>
      call<string>('upload_image_bytes', { serverId, b64, ext }),
    uploadLocalImage: (path: string, serverId?: string) => call<string>('upload_local_image', { serverId, path }),
    clearPasteImages: (serverId?: string) => call<number>('clear_paste_images', { serverId }),
    exportBundle: (path: string, password: string, includeKeys: boolean) =>
      call<ExportSummary>('export_bundle', { path, password, includeKeys }),
    importBundle: (path: string, password: string) => call<ImportSummary>('import_bundle', { path, password }),
    sshConnect: (params: ConnectParams) => call<string>('ssh_connect', { params }),
    localConnect: (params: LocalParams) => call<string>('local_connect', { params }),
    sshSend: (sessionId: string, b64: string) => call<null>('ssh_send', { sessionId, b64 }),
    sshAck: (sessionId: string, bytes: number) => call<null>('ssh_ack', { sessionId, bytes }),
    sshResize: (sessionId: string, cols: number, rows: number) =>
      call<null>('ssh_resize', { sessionId, cols, rows }),
    sshDisconnect: (sessionId: string) => call<null>('ssh_disconnect', { sessionId }),
    sftpConnect: (serverId: string) => call<SftpSession>('sftp_connect', { serverId }),
    // A path's optional "…Raw" companion is its exact bytes (DirEntry's `pathRaw`), sent only
    // when it has one.
    sftpList: (id: string, path: string, pathRaw?: string) => call<DirEntry[]>('sftp_list', { id, path, pathRaw }),
    sftpMkdir: (id: string, path: string, pathRaw?: string) => call<null>('sftp_mkdir', { id, path, pathRaw }),
    sftpRemove: (id: string, path: string, isDir: boolean, pathRaw?: string) =>
      call<null>('sftp_remove', { id, path, isDir, pathRaw }),
    // `overwrite`: the user agreed to replace an existing `to`; without it nothing is replaced.
    sftpRename: (id: string, from: string, to: string, fromRaw?: string, toRaw?: string, overwrite?: boolean) =>
      call<null>('sftp_rename', { id, from, to, fromRaw, toRaw, overwrite }),
    sftpDisconnect: (id: string) => call<null>('sftp_disconnect', { id }),
    sftpDownload: (id: string, remote: string, local: string, remoteRaw?: string, localRaw?: string) =>
      call<null>('sftp_download', { id, remote, local, remoteRaw, localRaw }),
    sftpUpload: (id: string, local: string, remote: string, localRaw?: string, remoteRaw?: string) =>
      call<null>('sftp_upload', { id, local, remote, localRaw, remoteRaw }),
    sftpEditOpen: (id: string, path: string, pathRaw?: string) => call<string>('sftp_edit_open', { id, path, pathRaw }),
    openSftpWindow: (serverId: string) => call<null>('open_sftp_window', { serverId }),
    localList: (path: string, pathRaw?: string) => call<DirEntry[]>('local_list', { path, pathRaw }),
    localHome: () => call<string>('local_home'),
    localDrives: () => call<string[]>('local_drives'),
    localSpecialDirs: () => call<SpecialDirs>('local_special_dirs'),
    localMkdir: (path: string, pathRaw?: string) => call<null>('local_mkdir', { path, pathRaw }),
    localTrash: (path: string, pathRaw?: string) => call<null>('local_trash', { path, pathRaw }),
    // `overwrite` false keeps an existing `to` (the call fails); left out, it is replaced.
    localRename: (from: string, to: string, fromRaw?: string, toRaw?: string, overwrite?: boolean) =>
      call<null>('local_rename', { from, to, fromRaw, toRaw, overwrite }),
    localReveal: (path: string, pathRaw?: string) => call<null>('local_reveal', { path, pathRaw }),
    setTaskbarBadge: (count: number) => call<null>('set_taskbar_badge', { count }),
  };
}

export type Backend = ReturnType<typeof createBackend>;
export const backend: Backend = createBackend(invoke);

// Stores the secret of a saved server once its id is in servers.toml, so that a hand edit of
// the entry later does not leave the secret under an id nothing names. When the id cannot be
// written (the file is read-only, say) the secret is stored all the same: the user asked for it,
// and it serves as long as the entry is not edited by hand.
export async function storeServerSecret(
  b: Pick<Backend, 'saveServerIds' | 'setSecret'>,
  serverId: string,
  secret: string,
): Promise<void> {
  await b.saveServerIds([serverId]).catch(() => {});
  await b.setSecret(serverId, secret);
}

// ---- Session routing ----------------------------------------------------------------------

export type SessionSink = (bytes: Uint8Array) => void;
export type CloseReason = 'eof' | 'closed' | 'disconnected';
export type CloseHandler = (reason: CloseReason) => void;

export function createSessionRouter(invokeFn: InvokeFn, listenFn: ListenFn) {
  const sinks = new Map<string, SessionSink>();
  const closeHandlers = new Map<string, CloseHandler>();
  const earlyQueue = new Map<string, Uint8Array[]>();
  // A session can end before its pane has the id (a shell that exits at once); the end is held
  // like early output, or the pane would wait on a session that is already gone.
  const earlyClose = new Map<string, CloseReason>();
  const recentlyClosed = new Set<string>(); // iteration order = order of teardown
  const pendingAck = new Map<string, number>();
  const ackTimers = new Map<string, ReturnType<typeof setTimeout>>();
  let listening = false;

  function onData(payload: unknown): void {
    const { sessionId, b64, bytes: decoded } = (payload ?? {}) as { sessionId?: unknown; b64?: unknown; bytes?: unknown };
    if (typeof sessionId !== 'string') return;
    // The socket worker hands output over decoded already.
    let bytes: Uint8Array;
    if (decoded instanceof Uint8Array) bytes = decoded;
    else if (typeof b64 === 'string') bytes = base64ToBytes(b64);
    else return;
    const sink = sinks.get(sessionId);
    if (sink) {
      sink(bytes);
      return;
    }
    if (recentlyClosed.has(sessionId)) return;
    // Output that arrives before the pane has the session id (between the back end starting
    // the session and the connect reply) is held for the pane.
    let queue = earlyQueue.get(sessionId);
    if (!queue) {
      queue = [];
      earlyQueue.set(sessionId, queue);
    }
    queue.push(bytes);
  }

  function onClosed(payload: unknown): void {
    const { sessionId, reason } = (payload ?? {}) as { sessionId?: unknown; reason?: unknown };
    if (typeof sessionId !== 'string') return;
    // Nothing is removed here: the pane's handler decides between closing and reconnecting,
    // and tells the router through teardownSession.
    const handler = closeHandlers.get(sessionId);
    if (handler) handler(reason as CloseReason);
    else if (!recentlyClosed.has(sessionId)) earlyClose.set(sessionId, reason as CloseReason);
  }

  function cancelTimer(sessionId: string): void {
    const timer = ackTimers.get(sessionId);
    if (timer !== undefined) {
      clearTimeout(timer);
      ackTimers.delete(sessionId);
    }
  }

  function flushAck(sessionId: string): void {
    const bytes = pendingAck.get(sessionId) ?? 0;
    pendingAck.delete(sessionId);
    cancelTimer(sessionId);
    if (bytes > 0) {
      // A lost acknowledgement is harmless: the back end releases a waiting reader by itself.
      invokeFn('ssh_ack', { sessionId, bytes }).catch(() => {});
    }
  }

  return {
    async listenSessionEvents(): Promise<void> {
      // Set before the first await, so that an overlapping second call returns at once.
      if (listening) return;
      listening = true;
      // The listeners stay for the life of the page.
      await listenFn('ssh-data', onData);
      await listenFn('ssh-closed', onClosed);
    },

    registerSessionSink(sessionId: string, sink: SessionSink): void {
      recentlyClosed.delete(sessionId);
      sinks.set(sessionId, sink);
      // Delivered synchronously, so nothing that arrives later can overtake a queued chunk.
      const queue = earlyQueue.get(sessionId);
      if (queue) {
        earlyQueue.delete(sessionId);
        for (const chunk of queue) sink(chunk);
      }
    },

    registerCloseHandler(sessionId: string, handler: CloseHandler): void {
      closeHandlers.set(sessionId, handler);
      const reason = earlyClose.get(sessionId);
      if (reason !== undefined) {
        earlyClose.delete(sessionId);
        handler(reason);
      }
    },

    ackParsedBytes(sessionId: string, count: number): void {
      const pending = (pendingAck.get(sessionId) ?? 0) + count;
      pendingAck.set(sessionId, pending);
      if (pending >= BRIDGE_LIMITS.ackThresholdBytes) {
        flushAck(sessionId);
        return;
      }
      if (!ackTimers.has(sessionId)) {
        ackTimers.set(
          sessionId,
          setTimeout(() => flushAck(sessionId), BRIDGE_LIMITS.ackDelayMs),
        );
      }
    },

    flushAck,

    teardownSession(sessionId: string): void {
      sinks.delete(sessionId);
      closeHandlers.delete(sessionId);
      earlyQueue.delete(sessionId);
      earlyClose.delete(sessionId);
      pendingAck.delete(sessionId); // the session is going away: its bytes need no acknowledgement
      cancelTimer(sessionId);
      recentlyClosed.delete(sessionId); // re-adding moves the id to the newest end
      recentlyClosed.add(sessionId);
      if (recentlyClosed.size > BRIDGE_LIMITS.recentlyClosedCapacity) {
        const oldest = recentlyClosed.values().next().value as string;
        recentlyClosed.delete(oldest);
      }
    },
  };
}

export type SessionRouter = ReturnType<typeof createSessionRouter>;

const router: SessionRouter = createSessionRouter(invoke, listen);
export const {
  listenSessionEvents,
  registerSessionSink,
  registerCloseHandler,
  ackParsedBytes,
  flushAck,
  teardownSession,
} = router;
