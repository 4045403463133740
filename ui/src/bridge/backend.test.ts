import { afterEach, beforeEach, describe, expect, inject, it, vi } from 'vitest';
import type { Server, Settings, Snippet } from '../model/records';
import type { ConnectParams, LocalParams } from '../model/session';
import {
  base64ToBytes,
  BRIDGE_LIMITS,
  bytesToBase64,
  createBackend,
  createSessionRouter,
  DEFAULT_WORD_SEPARATOR,
  textToBase64,
  type Backend,
} from './backend';
import type { EventHandler } from './transport';

const ID = '3f2a9c1e-0000-4000-8000-000000000001';

function setup() {
  const calls: Array<[string, unknown]> = [];
  const handlers = new Map<string, EventHandler[]>();
  const registered: string[] = [];
  const invokeFn = vi.fn(async (cmd: string, args?: Record<string, unknown>) => {
    calls.push([cmd, args]);
    return null;
  });
  const listenFn = vi.fn(async (event: string, h: EventHandler) => {
    registered.push(event);
    handlers.set(event, [...(handlers.get(event) ?? []), h]);
    return () => {};
  });
  const router = createSessionRouter(invokeFn, listenFn);
  const emit = (event: string, payload: unknown) => handlers.get(event)?.forEach((h) => h(payload));
  const data = (sessionId: string, text: string) => emit('ssh-data', { sessionId, b64: textToBase64(text) });
  const acks = () => calls.filter(([cmd]) => cmd === 'ssh_ack').map(([, args]) => args);
  return { router, calls, acks, registered, emit, data, invokeFn };
}

const decode = (chunks: Uint8Array[]) => chunks.map((c) => new TextDecoder().decode(c));

describe('session routing', () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it('holds output that arrives before the sink and delivers it first, in order', async () => {
    const { router, data } = setup();
    await router.listenSessionEvents();
    data(ID, 'a');
    data(ID, 'b');
    const got: Uint8Array[] = [];
    router.registerSessionSink(ID, (bytes) => got.push(bytes));
    expect(decode(got)).toEqual(['a', 'b']); // delivered within the registration itself
    data(ID, 'c');
    expect(decode(got)).toEqual(['a', 'b', 'c']);
  });

  it('takes output decoded by the socket worker as well as in base64, in order', async () => {
    const { router, data, emit } = setup();
    await router.listenSessionEvents();
    const got: Uint8Array[] = [];
    router.registerSessionSink(ID, (bytes) => got.push(bytes));
    data(ID, 'a');
    emit('ssh-data', { sessionId: ID, bytes: new TextEncoder().encode('b') });
    emit('ssh-data', { sessionId: ID, bytes: 'not bytes' });
    data(ID, 'c');
    expect(decode(got)).toEqual(['a', 'b', 'c']);
  });

  it('drops output after teardown and delivers again once a sink is registered anew', async () => {
    const { router, data } = setup();
    await router.listenSessionEvents();
    const first: Uint8Array[] = [];
    router.registerSessionSink(ID, (b) => first.push(b));
    data(ID, 'one');
    router.teardownSession(ID);
    data(ID, 'dropped');
    const second: Uint8Array[] = [];
    router.registerSessionSink(ID, (b) => second.push(b));
    data(ID, 'two');
    expect(decode(first)).toEqual(['one']);
    expect(decode(second)).toEqual(['two']); // "dropped" was neither delivered nor queued
  });

  it('forgets the oldest torn-down id on the 513th teardown', async () => {
    const { router, data } = setup();
    await router.listenSessionEvents();
    const ids = Array.from({ length: 513 }, (_, i) => `session-${i}`);
    ids.forEach((id) => router.teardownSession(id));
    data(ids[0], 'queued again');
    data(ids[1], 'still dropped');
    const oldest: Uint8Array[] = [];
    const second: Uint8Array[] = [];
    router.registerSessionSink(ids[0], (b) => oldest.push(b));
    router.registerSessionSink(ids[1], (b) => second.push(b));
    expect(decode(oldest)).toEqual(['queued again']);
    expect(second).toEqual([]);
  });

  it('holds a close that arrives before the handler and delivers it after the early output', async () => {
    const { router, emit, data } = setup();
    await router.listenSessionEvents();
    data('early', 'bye');
    emit('ssh-closed', { sessionId: 'early', reason: 'eof' });
    const events: string[] = [];
    router.registerSessionSink('early', (b) => events.push(new TextDecoder().decode(b)));
    router.registerCloseHandler('early', (r) => events.push(`closed:${r}`));
    expect(events).toEqual(['bye', 'closed:eof']);
    // A close for a torn-down id is not held for a later registration.
    router.teardownSession('gone');
    emit('ssh-closed', { sessionId: 'gone', reason: 'eof' });
    const late: string[] = [];
    router.registerCloseHandler('gone', (r) => late.push(r));
    expect(late).toEqual([]);
  });

  it('passes the close reason to the handler', async () => {
    const { router, emit, data } = setup();
    await router.listenSessionEvents();
    const reasons: string[] = [];
    const got: Uint8Array[] = [];
    router.registerSessionSink(ID, (b) => got.push(b));
    router.registerCloseHandler(ID, (r) => reasons.push(r));
    emit('ssh-closed', { sessionId: ID, reason: 'closed' });
    data(ID, 'after close'); // the router removes nothing by itself on close
    expect(reasons).toEqual(['closed']);
    expect(decode(got)).toEqual(['after close']);
  });

  it.each([
    [262_144, [{ sessionId: ID, bytes: 262_144 }]],
    [262_143, []],
  ])('acknowledges %i parsed bytes at once only from the threshold on', (count, immediate) => {
    const { router, acks } = setup();
    router.ackParsedBytes(ID, count);
    expect(acks()).toEqual(immediate);
    vi.advanceTimersByTime(200);
    expect(acks()).toEqual([{ sessionId: ID, bytes: count }]);
  });

  it('sends one acknowledgement 200 ms after the first chunk, then starts a new timer', () => {
    const { router, acks } = setup();
    router.ackParsedBytes(ID, 10);
    vi.advanceTimersByTime(100);
    router.ackParsedBytes(ID, 20); // does not restart the timer
    vi.advanceTimersByTime(99);
    expect(acks()).toEqual([]);
    vi.advanceTimersByTime(1);
    expect(acks()).toEqual([{ sessionId: ID, bytes: 30 }]);

    router.ackParsedBytes(ID, 5);
    vi.advanceTimersByTime(199);
    expect(acks()).toHaveLength(1);
    vi.advanceTimersByTime(1);
    expect(acks()).toEqual([
      { sessionId: ID, bytes: 30 },
      { sessionId: ID, bytes: 5 },
    ]);
  });

  it('flushes the pending count and cancels the timer; nothing pending sends nothing', () => {
    const { router, acks } = setup();
    router.flushAck(ID);
    expect(acks()).toEqual([]);
    router.ackParsedBytes(ID, 7);
    router.flushAck(ID);
    router.flushAck(ID);
    vi.advanceTimersByTime(1000);
    expect(acks()).toEqual([{ sessionId: ID, bytes: 7 }]);
  });

  it('sends no acknowledgement for bytes pending at teardown', () => {
    const { router, acks } = setup();
    router.ackParsedBytes(ID, 100);
    router.teardownSession(ID);
    vi.advanceTimersByTime(1000);
    router.flushAck(ID);
    expect(acks()).toEqual([]);
  });

  it('ignores a rejected acknowledgement', async () => {
    const { router, invokeFn } = setup();
    invokeFn.mockRejectedValueOnce('Unknown session');
    router.ackParsedBytes(ID, 262_144);
    await vi.runAllTimersAsync(); // an unhandled rejection would fail the run
    expect(invokeFn).toHaveBeenCalledTimes(1);
  });

  it('registers ssh-data then ssh-closed once, even for overlapping calls', async () => {
    const { router, registered } = setup();
    await Promise.all([router.listenSessionEvents(), router.listenSessionEvents()]);
    await router.listenSessionEvents();
    expect(registered).toEqual(['ssh-data', 'ssh-closed']);
  });
});

describe('base64', () => {
  it('encodes text as UTF-8, never as UTF-16 units', () => {
    expect(textToBase64('é')).toBe('w6k='); // C3 A9
    expect(textToBase64('한')).toBe('7ZWc'); // ED 95 9C
    expect(textToBase64('😀')).toBe('8J+YgA=='); // F0 9F 98 80
    expect(textToBase64('')).toBe('');
  });

  it('round-trips every byte value across the 32,768-byte slice boundary', () => {
    const bytes = new Uint8Array(70_001).map((_, i) => (i * 7 + 3) & 0xff);
    const back = base64ToBytes(bytesToBase64(bytes));
    expect(back.length).toBe(bytes.length);
    expect(back.every((v, i) => v === bytes[i])).toBe(true);
    expect(bytesToBase64(new Uint8Array([0, 255, 128]))).toBe('AP+A');
  });
});

it('keeps the eleven default word separators in order', () => {
  expect([...DEFAULT_WORD_SEPARATOR]).toEqual([' ', '(', ')', '[', ']', '{', '}', "'", ',', '"', '`']);
});

// The back end's command table as its build writes it out (see vite.config.ts).
declare module 'vitest' {
  export interface ProvidedContext {
    commandTable: string | null;
    commandTablePath: string;
  }
}

interface DeclaredCommand {
  name: string;
  args: Array<{ key: string; kind: string }>;
}

function declaredCommands(): Map<string, DeclaredCommand> {
  const text = inject('commandTable');
  if (text === null) {
    throw new Error(
      `the back end's command table ${inject('commandTablePath')} is missing: build the back end first ` +
        '(make build), or run the page\'s tests with make test-ui, which builds it',
    );
  }
  const { commands } = JSON.parse(text) as { commands: DeclaredCommand[] };
  return new Map(commands.map((c) => [c.name, c]));
}

const unsigned = (max: number) => (v: unknown) => Number.isInteger(v) && (v as number) >= 0 && (v as number) <= max;
// What the back end accepts for each kind of argument (a u64 beyond 2^53 is no number the page has).
const accepts: Record<string, (v: unknown) => boolean> = {
  string: (v) => typeof v === 'string',
  'optional string': (v) => v === undefined || v === null || typeof v === 'string',
  bool: (v) => typeof v === 'boolean',
  'optional bool': (v) => v === undefined || v === null || typeof v === 'boolean',
  u16: unsigned(65_535),
  u32: unsigned(4_294_967_295),
  u64: unsigned(Number.MAX_SAFE_INTEGER),
  'string list': (v) => Array.isArray(v) && v.every((e) => typeof e === 'string'),
  'optional string list': (v) => v === undefined || v === null || (Array.isArray(v) && v.every((e) => typeof e === 'string')),
  record: (v) => typeof v === 'object' && v !== null,
  'optional record': (v) => v === undefined || v === null || typeof v === 'object',
};

// What the back end would refuse in one call of the page: [] when it takes the call as it is.
function refusals(declared: Map<string, DeclaredCommand>, cmd: string, sent: Record<string, unknown>): string[] {
  const command = declared.get(cmd);
  if (!command) return [`${cmd} is no command of the back end`];
  const out: string[] = [];
  const keys = new Set(command.args.map((a) => a.key));
  for (const key of Object.keys(sent)) if (!keys.has(key)) out.push(`${cmd}: ${key} is no argument of it`);
  for (const { key, kind } of command.args) {
    const check = accepts[kind];
    if (!check) out.push(`${cmd}: ${key} is of a kind this test does not know: ${kind}`);
    else if (!(key in sent) && !kind.startsWith('optional ')) out.push(`${cmd}: ${key} is missing`);
    else if (key in sent && !check(sent[key])) out.push(`${cmd}: ${key} is not of kind ${kind}: ${JSON.stringify(sent[key])}`);
  }
  return out;
}

describe('backend commands', () => {
  // [method, call arguments, command, object sent]; every method once at least, and once more
  // with the optional arguments it has.
  type Row = { [M in keyof Backend]: [M, Parameters<Backend[M]>, string, Record<string, unknown>] }[keyof Backend];
  const table: Row[] = [
    ['loadConfig', [], 'load_config', {}],
    ['saveServer', [{ name: 'a' } as Server], 'save_server', { server: { name: 'a' } }],
    ['saveServer', [{ id: 's1', name: 'b' } as Server, { id: 's1', name: 'a' } as Server], 'save_server', { server: { id: 's1', name: 'b' }, base: { id: 's1', name: 'a' } }],
    ['deleteServer', ['s1'], 'delete_server', { id: 's1' }],
    ['saveServerIds', [['s1', 's2']], 'save_server_ids', { ids: ['s1', 's2'] }],
    ['saveServerOrder', [['s1', 's2']], 'save_server_order', { ids: ['s1', 's2'] }],
    ['saveFolders', [['f']], 'save_folders', { folders: ['f'] }],
    ['saveFolders', [['g'], { name: 'f', newName: 'g', members: [] }], 'save_folders', { folders: ['g'], group: { name: 'f', newName: 'g', members: [] } }],
    ['saveFolders', [['f', 'g'], undefined, ['f']], 'save_folders', { folders: ['f', 'g'], base: ['f'] }],
    ['importSshConfig', [], 'import_ssh_config', {}],
    ['configPath', [], 'config_path', {}],
    ['saveSettings', [{ fontSize: 1 } as Settings], 'save_settings', { settings: { fontSize: 1 } }],
    ['saveSnippets', [[{ name: 'n' } as Snippet]], 'save_snippets', { snippets: [{ name: 'n' }] }],
    ['saveSettings', [{ fontSize: 2 } as Settings, { fontSize: 1 } as Settings], 'save_settings', { settings: { fontSize: 2 }, base: { fontSize: 1 } }],
    ['saveSnippets', [[{ name: 'n' } as Snippet], []], 'save_snippets', { snippets: [{ name: 'n' }], base: [] }],
    ['openConfig', [true], 'open_config', { reveal: true }],
    ['usageToday', [], 'usage_today', {}],
    ['usageRemote', ['s1'], 'usage_remote', { serverId: 's1' }],
    ['sendWebhook', ['U', 'T'], 'send_webhook', { url: 'U', text: 'T' }],
    ['saveTextFile', ['P', 'C'], 'save_text_file', { path: 'P', contents: 'C' }],
    ['setSecret', ['s1', 'pw'], 'set_secret', { serverId: 's1', secret: 'pw' }],
    ['copySecret', ['a', 'b'], 'copy_secret', { fromId: 'a', toId: 'b' }],
    ['hasSecret', ['s1'], 'has_secret', { serverId: 's1' }],
    ['forgetHostKey', ['h', 2222], 'forget_host_key', { host: 'h', port: 2222 }],
    ['takeInitialCwd', [], 'take_initial_cwd', {}],
    ['setContextMenu', [false], 'set_context_menu', { enabled: false }],
    ['contextMenuInstalled', [], 'context_menu_installed', {}],
    ['uploadClipboardImage', ['s1'], 'upload_clipboard_image', { serverId: 's1' }],
    ['uploadClipboardImage', [undefined], 'upload_clipboard_image', {}],
    ['uploadImageBytes', ['QUJD', 'png', 's1'], 'upload_image_bytes', { b64: 'QUJD', ext: 'png', serverId: 's1' }],
    ['uploadImageBytes', ['QUJD', 'png'], 'upload_image_bytes', { b64: 'QUJD', ext: 'png' }],
    ['uploadLocalImage', ['/p.png', 's1'], 'upload_local_image', { path: '/p.png', serverId: 's1' }],
    ['uploadLocalImage', ['/p.png'], 'upload_local_image', { path: '/p.png' }],
    ['clearPasteImages', ['s1'], 'clear_paste_images', { serverId: 's1' }],
    ['clearPasteImages', [], 'clear_paste_images', {}],
    ['exportBundle', ['P', 'pw', true], 'export_bundle', { path: 'P', password: 'pw', includeKeys: true }],
    ['importBundle', ['P', 'pw'], 'import_bundle', { path: 'P', password: 'pw' }],
    ['sshConnect', [{ host: 'h' } as ConnectParams], 'ssh_connect', { params: { host: 'h' } }],
    ['localConnect', [{ cols: 80 } as LocalParams], 'local_connect', { params: { cols: 80 } }],
    ['sshSend', ['S', 'eA=='], 'ssh_send', { sessionId: 'S', b64: 'eA==' }],
    ['sshAck', ['S', 9], 'ssh_ack', { sessionId: 'S', bytes: 9 }],
    ['sshResize', ['S', 120, 40], 'ssh_resize', { sessionId: 'S', cols: 120, rows: 40 }],
    ['sshDisconnect', ['S'], 'ssh_disconnect', { sessionId: 'S' }],
    ['sftpConnect', ['s1'], 'sftp_connect', { serverId: 's1' }],
    ['sftpList', ['F', '/d'], 'sftp_list', { id: 'F', path: '/d' }],
    ['sftpList', ['F', '/d', 'L2Q='], 'sftp_list', { id: 'F', path: '/d', pathRaw: 'L2Q=' }],
    ['sftpMkdir', ['F', '/d'], 'sftp_mkdir', { id: 'F', path: '/d' }],
    ['sftpMkdir', ['F', '/d', 'L2Q='], 'sftp_mkdir', { id: 'F', path: '/d', pathRaw: 'L2Q=' }],
    ['sftpRemove', ['F', '/d', true], 'sftp_remove', { id: 'F', path: '/d', isDir: true }],
    ['sftpRemove', ['F', '/d', false, 'L2Q='], 'sftp_remove', { id: 'F', path: '/d', isDir: false, pathRaw: 'L2Q=' }],
    ['sftpRename', ['F', '/a', '/b'], 'sftp_rename', { id: 'F', from: '/a', to: '/b' }],
    ['sftpRename', ['F', '/a', '/b', 'L2E=', 'L2I='], 'sftp_rename', { id: 'F', from: '/a', to: '/b', fromRaw: 'L2E=', toRaw: 'L2I=' }],
    ['sftpRename', ['F', '/a', '/b', undefined, undefined, true], 'sftp_rename', { id: 'F', from: '/a', to: '/b', overwrite: true }],
    ['sftpDisconnect', ['F'], 'sftp_disconnect', { id: 'F' }],
    ['sftpDownload', ['F', '/r', '/l'], 'sftp_download', { id: 'F', remote: '/r', local: '/l' }],
    ['sftpDownload', ['F', '/r', '/l', 'L3I=', 'L2w='], 'sftp_download', { id: 'F', remote: '/r', local: '/l', remoteRaw: 'L3I=', localRaw: 'L2w=' }],
    ['sftpUpload', ['F', '/l', '/r'], 'sftp_upload', { id: 'F', local: '/l', remote: '/r' }],
    ['sftpUpload', ['F', '/l', '/r', 'L2w=', 'L3I='], 'sftp_upload', { id: 'F', local: '/l', remote: '/r', localRaw: 'L2w=', remoteRaw: 'L3I=' }],
    ['sftpEditOpen', ['F', '/r'], 'sftp_edit_open', { id: 'F', path: '/r' }],
    ['sftpEditOpen', ['F', '/r', 'L3I='], 'sftp_edit_open', { id: 'F', path: '/r', pathRaw: 'L3I=' }],
    ['openSftpWindow', ['s1'], 'open_sftp_window', { serverId: 's1' }],
    ['localList', ['/d'], 'local_list', { path: '/d' }],
    ['localList', ['/d', 'L2Q='], 'local_list', { path: '/d', pathRaw: 'L2Q=' }],
    ['localHome', [], 'local_home', {}],
    ['localDrives', [], 'local_drives', {}],
    ['localSpecialDirs', [], 'local_special_dirs', {}],
    ['localMkdir', ['/d'], 'local_mkdir', { path: '/d' }],
    ['localMkdir', ['/d', 'L2Q='], 'local_mkdir', { path: '/d', pathRaw: 'L2Q=' }],
    ['localTrash', ['/d'], 'local_trash', { path: '/d' }],
    ['localTrash', ['/d', 'L2Q='], 'local_trash', { path: '/d', pathRaw: 'L2Q=' }],
    ['localRename', ['/a', '/b'], 'local_rename', { from: '/a', to: '/b' }],
    ['localRename', ['/a', '/b', 'L2E=', 'L2I='], 'local_rename', { from: '/a', to: '/b', fromRaw: 'L2E=', toRaw: 'L2I=' }],
    ['localRename', ['/a', '/b', undefined, undefined, false], 'local_rename', { from: '/a', to: '/b', overwrite: false }],
    ['localReveal', ['/d'], 'local_reveal', { path: '/d' }],
    ['localReveal', ['/d', 'L2Q='], 'local_reveal', { path: '/d', pathRaw: 'L2Q=' }],
    ['setTaskbarBadge', [3], 'set_taskbar_badge', { count: 3 }],
  ];

  // Every call of the page as it reaches the transport: the client's methods of the table, and the
  // session router's acknowledgement.
  async function pageCalls(): Promise<Array<[string, Record<string, unknown>]>> {
    const calls: Array<[string, Record<string, unknown>]> = [];
    const invokeFn = async (cmd: string, args?: Record<string, unknown>) => {
      calls.push([cmd, args ?? {}]);
      return null;
    };
    const b = createBackend(invokeFn);
    for (const [method, args] of table) await (b[method] as (...a: unknown[]) => Promise<unknown>)(...args);
    createSessionRouter(invokeFn, async () => () => {}).ackParsedBytes(ID, BRIDGE_LIMITS.ackThresholdBytes);
    return calls;
  }

  it('covers every method of the client', () => {
    const b = createBackend(async () => null);
    expect(Object.keys(b).sort()).toEqual([...new Set(table.map(([m]) => m))].sort());
  });

  it.each(table)('%s%j sends %s with %j', async (method, args, cmd, sent) => {
    const invokeFn = vi.fn(async (_cmd: string, _args?: Record<string, unknown>) => 'reply');
    const b = createBackend(invokeFn);
    const fn = b[method] as (...a: unknown[]) => Promise<unknown>;
    await expect(fn(...args)).resolves.toBe('reply');
    expect(invokeFn).toHaveBeenCalledExactlyOnceWith(cmd, sent);
    // toEqual ignores undefined members; the key itself must be absent.
    expect(Object.keys(invokeFn.mock.calls[0][1] as object).sort()).toEqual(Object.keys(sent).sort());
  });

  it("sends only what the back end's command table takes: its names, argument keys and kinds", async () => {
    const declared = declaredCommands();
    const calls = await pageCalls();
    expect(calls.flatMap(([cmd, sent]) => refusals(declared, cmd, sent))).toEqual([]);
    // And the other way round: the page calls every command the back end has, and no name twice.
    expect([...new Set(calls.map(([cmd]) => cmd))].sort()).toEqual([...declared.keys()].sort());
  });

  it('tells a call the back end would refuse', () => {
    const declared = new Map<string, DeclaredCommand>([
      ['c', { name: 'c', args: [{ key: 'id', kind: 'string' }, { key: 'n', kind: 'u16' }, { key: 'raw', kind: 'optional string' }, { key: 'yes', kind: 'optional bool' }] }],
    ]);
    expect(refusals(declared, 'c', { id: 'x', n: 7 })).toEqual([]);
    expect(refusals(declared, 'c', { id: 'x', n: 7, raw: null, yes: true })).toEqual([]);
    expect(refusals(declared, 'c', { id: 'x', n: 7, yes: 'true' })).toEqual(['c: yes is not of kind optional bool: "true"']);
    expect(refusals(declared, 'd', {})).toEqual(['d is no command of the back end']);
    expect(refusals(declared, 'c', { id: 'x', n: 70_000, extra: 1 })).toEqual([
      'c: extra is no argument of it',
      'c: n is not of kind u16: 70000',
    ]);
    expect(refusals(declared, 'c', { n: 1.5, raw: 5 })).toEqual([
      'c: id is missing',
      'c: n is not of kind u16: 1.5',
      'c: raw is not of kind optional string: 5',
    ]);
  });

  it('passes a rejection through unchanged', async () => {
    const b = createBackend(async () => {
      throw 'Server not found';
    });
    await expect(b.deleteServer('x')).rejects.toBe('Server not found');
  });
});
