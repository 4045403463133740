import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { base64ToBytes, createBackend, createSessionRouter, textToBase64 } from '../bridge/backend';
import type { EventHandler } from '../bridge/transport';
import { allPanes, findPane, type Pane } from '../layout/tree';
import { createAppStore, type AppStore } from '../store/createAppStore';
import type { Server, Settings } from '../model/records';
import { DEFAULT_SETTINGS } from '../store/settings';
import { PaneController, type PaneDeps } from './controller';
import type { Emulator, EmulatorHandlers } from './emulator';

class FakeEmulator implements Emulator {
  cols = 80;
  rows = 24;
  out: string[] = [];
  selection = '';
  bracketed = false;
  reporting = false;
  disposed = false;
  // While set, parsing waits for the test to run `unparsed`.
  holdParse = false;
  unparsed: (() => void)[] = [];
  constructor(readonly h: EmulatorHandlers) {}
  write(bytes: Uint8Array, parsed: () => void) {
    this.out.push(new TextDecoder().decode(bytes));
    if (this.holdParse) this.unparsed.push(parsed);
    else parsed();
  }
  writeText(text: string) {
    this.out.push(text);
  }
  fit() {
    return true;
  }
  focused = 0;
  focus() {
    this.focused++;
  }
  paste(text: string) {
    this.h.data(this.bracketed ? `\x1b[200~${text}\x1b[201~` : text);
  }
  getSelection() {
    return this.selection;
  }
  clearSelection() {
    this.selection = '';
  }
  selectAll() {}
  clear() {}
  altScreen() {
    return false;
  }
  mouseReporting() {
    return this.reporting;
  }
  serialize() {
    return this.out.join('');
  }
  // As xterm's search: the match found is selected, and the selection change reported at once.
  findNext(text: string) {
    this.select(text);
  }
  findPrevious(text: string) {
    this.select(text);
  }
  select(text: string) {
    this.selection = text;
    this.h.selectionChange();
  }
  applySettings() {}
  setTheme() {}
  setLocale() {}
  dispose() {
    this.disposed = true;
  }
}

type Reply = unknown | ((args: Record<string, unknown>) => unknown);

// One page's worth of fakes: the host's commands and events, the store, and a pane on it.
function page(replies: Record<string, Reply> = {}) {
  const calls: [string, Record<string, unknown>][] = [];
  const listeners = new Map<string, EventHandler>();
  const invoke = async (cmd: string, args: Record<string, unknown> = {}) => {
    calls.push([cmd, args]);
    const r = cmd in replies ? replies[cmd] : null;
    const v = typeof r === 'function' ? (r as (a: Record<string, unknown>) => unknown)(args) : r;
    return v instanceof Promise ? v : v instanceof Error ? Promise.reject(v.message) : v;
  };
  const backend = createBackend(invoke);
  const router = createSessionRouter(invoke, async (event, handler) => {
    listeners.set(event, handler);
    return () => {};
  });
  void router.listenSessionEvents();
  const mem = new Map<string, string>();
  const store = createAppStore({
    backend,
    storage: () =>
      ({ getItem: (k: string) => mem.get(k) ?? null, setItem: (k: string, v: string) => void mem.set(k, v) }) as Storage,
    theme: { load: () => 'tokyo-night', save() {}, apply() {} },
    locale: { load: () => 'en', save() {} },
    log: () => {},
  });
  const activity: string[] = [];
  const attention = { onOutput: vi.fn<(t: string) => void>(), onUserInput: vi.fn(), clearPrompt: vi.fn() };
  const confirm = vi.fn(async (_message: string) => true);
  const clipboard = { text: '', primary: '', writeText: vi.fn(async (t: string) => void (clipboard.text = t)) };
  let emulator!: FakeEmulator;
  // Whether a dialog or menu of the page holds the keyboard.
  const keys = { held: false };
  const deps: PaneDeps = {
    store,
    backend,
    router,
    sendAsUser: (ids, text) => {
      for (const id of ids) {
        activity.push(id);
        void backend.sshSend(id, textToBase64(text)).catch(() => {});
      }
    },
    runShortcut: vi.fn(),
    openLink: vi.fn(),
    confirm,
    clipboard: {
      writeText: clipboard.writeText,
      readText: async () => clipboard.text,
      readPrimary: async () => clipboard.primary,
      readImage: async () => null,
    },
    createEmulator: async (_host, _s, _t, handlers) => (emulator = new FakeEmulator(handlers)),
    keysHeldElsewhere: () => keys.held,
  };

  const sent = (sessionId?: string) =>
    calls
      .filter(([c, a]) => c === 'ssh_send' && (sessionId === undefined || a.sessionId === sessionId))
      .map(([, a]) => new TextDecoder().decode(base64ToBytes(a.b64 as string)));
  const named = (cmd: string) => calls.filter(([c]) => c === cmd).map(([, a]) => a);
  const emit = (event: string, payload: unknown) => listeners.get(event)?.(payload);
  const data = (sessionId: string, bytes: Uint8Array | string) =>
    emit('ssh-data', { sessionId, b64: typeof bytes === 'string' ? textToBase64(bytes) : btoa(String.fromCharCode(...bytes)) });

  async function mount(open: (s: AppStore) => string) {
    const tabId = open(store);
    const tab = store.getState().tabs.find((t) => t.id === tabId)!;
    const pane = allPanes(tab.layout)[0];
    const ctrl = new PaneController({ tabId, pane, tabActive: true, focused: true, multi: false }, deps, attention);
    await ctrl.attach({} as HTMLElement);
    await vi.advanceTimersByTimeAsync(0);
    const record = (): Pane | undefined => {
      const t = store.getState().tabs.find((x) => x.id === tabId);
      return t && findPane(t.layout, pane.id);
    };
    return { ctrl, record, emulator, tabId };
  }

  const settings = (patch: Partial<Settings>) =>
    store.setState({ settings: { ...DEFAULT_SETTINGS, ...store.getState().settings, ...patch } });

  return { calls, named, sent, emit, data, store, mount, attention, activity, confirm, clipboard, settings, keys };
}

const ssh = (id: string, more: Partial<Server> = {}): Server => ({
  id,
  kind: 'ssh',
  name: id,
  host: `${id}.test`,
  port: 22,
  user: 'me',
  auth: 'key',
  term: 'xterm-256color',
  ...more,
});

beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());

describe('a local pane', () => {
  it('connects, shows early and later output in order, acknowledges it and feeds attention whole characters', async () => {
    let release!: (id: string) => void;
    const p = page({ local_connect: () => new Promise((r) => (release = r)) });
    const mounting = p.mount((s) => s.getState().openLocalTab('Shell', { cwd: '/w', startup: 'ls' }));
    await vi.advanceTimersByTimeAsync(0);
    p.data('L1', 'early ');
    release('L1');
    const { record, emulator } = await mounting;
    const han = new TextEncoder().encode('한');
    p.data('L1', han.slice(0, 2));
    p.data('L1', han.slice(2));

    expect(p.named('local_connect')).toEqual([{ params: { cols: 80, rows: 24, startup: 'ls', shell: null, cwd: '/w' } }]);
    expect(record()).toMatchObject({ status: 'connected', sessionId: 'L1', cols: 80, rows: 24 });
    expect(emulator.out[0]).toBe('early ');
    expect(p.attention.onOutput.mock.calls.map((c) => c[0]).join('')).toBe('early 한');
    await vi.advanceTimersByTimeAsync(200);
    expect(p.named('ssh_ack')).toEqual([{ sessionId: 'L1', bytes: 6 + 3 }]);
  });

  it('acknowledges a chunk and shows it to the attention detector only once the emulator has parsed it', async () => {
    const p = page({ local_connect: 'L1' });
    const { emulator } = await p.mount((s) => s.getState().openLocalTab('Shell'));
    emulator.holdParse = true;
    p.data('L1', 'first ');
    p.data('L1', 'second');
    await vi.advanceTimersByTimeAsync(500);
    expect(emulator.out).toEqual(['first ', 'second']);
    expect(p.attention.onOutput).not.toHaveBeenCalled();
    expect(p.named('ssh_ack')).toEqual([]);

    emulator.unparsed.shift()!();
    expect(p.attention.onOutput.mock.calls.map((c) => c[0])).toEqual(['first ']);
    emulator.unparsed.shift()!();
    expect(p.attention.onOutput.mock.calls.map((c) => c[0])).toEqual(['first ', 'second']);
    await vi.advanceTimersByTimeAsync(200);
    expect(p.named('ssh_ack')).toEqual([{ sessionId: 'L1', bytes: 12 }]);
  });

  it('closes a session that a connect opens after the pane went away', async () => {
    let release!: (id: string) => void;
    const p = page({ local_connect: () => new Promise((r) => (release = r)) });
    const mounting = p.mount((s) => s.getState().openLocalTab('Shell'));
    await vi.advanceTimersByTimeAsync(0);
    const { ctrl } = await mounting;
    ctrl.dispose();
    release('late');
    await vi.advanceTimersByTimeAsync(0);
    p.data('late', 'hidden');
    expect(p.named('ssh_disconnect')).toEqual([{ sessionId: 'late' }]);
    expect(p.attention.onOutput).not.toHaveBeenCalled();
  });

  it('records the working folder a shell reports, once per change', async () => {
    const p = page({ local_connect: 'L1' });
    const { emulator, record } = await p.mount((s) => s.getState().openLocalTab('Shell'));
    const setPane = vi.spyOn(p.store.getState(), 'setPane');
    emulator.h.osc7('file:///home/me/src');
    emulator.h.osc7('file://pc/home/me/src');
    emulator.h.osc7('garbage');
    expect(record()?.cwd).toBe('/home/me/src');
    expect(setPane).toHaveBeenCalledTimes(1);
  });

  it("takes the keys when fitted as the shown tab's focused pane, unless a dialog or menu holds them", async () => {
    const p = page({ local_connect: 'L1' });
    const { ctrl, emulator, tabId } = await p.mount((s) => s.getState().openLocalTab('Shell'));
    const pane = ctrl.pane();
    const shown = (tabActive: boolean) => ctrl.setProps({ tabId, pane, tabActive, focused: true, multi: false });
    shown(false);
    emulator.focused = 0;
    shown(true);
    expect(emulator.focused).toBe(1);
    // A right-click on a hidden tab shows it and opens its menu, which has the focus by the time
    // the shown tab's box is measured and fitted.
    shown(false);
    p.keys.held = true;
    shown(true);
    ctrl.fit();
    expect(emulator.focused).toBe(1);
    p.keys.held = false;
    ctrl.fit();
    expect(emulator.focused).toBe(2);
  });

  it('removes itself when its shell exits', async () => {
    const p = page({ local_connect: 'L1' });
    const { tabId } = await p.mount((s) => s.getState().openLocalTab('Shell'));
    p.emit('ssh-closed', { sessionId: 'L1', reason: 'eof' });
    expect(p.store.getState().tabs.some((t) => t.id === tabId)).toBe(false);
  });
});

describe('input', () => {
  async function twoPanes(broadcast: boolean) {
    let n = 0;
    const p = page({ local_connect: () => `S${++n}` });
    const a = await p.mount((s) => s.getState().openLocalTab('A'));
    await p.mount((s) => s.getState().openLocalTab('B'));
    p.store.setState({ broadcast });
    return { p, a };
  }

  it('sends typing to the own session, or in broadcast mode to every connected one as the user', async () => {
    const solo = await twoPanes(false);
    solo.a.emulator.h.data('x');
    expect(solo.p.sent()).toEqual(['x']);
    expect(solo.p.named('ssh_send')[0].sessionId).toBe('S1');

    const all = await twoPanes(true);
    all.a.emulator.h.data('y');
    expect(all.p.named('ssh_send').map((a) => a.sessionId)).toEqual(['S1', 'S2']);
    expect(all.p.activity).toEqual(['S1', 'S2']);
    expect(all.p.attention.onUserInput).toHaveBeenCalled();
  });

  it('sends binary input and pastes to the own session only, pastes in the brackets the program asked for', async () => {
    const { p, a } = await twoPanes(true);
    a.emulator.h.binary('\x1b[M\xff');
    expect(p.named('ssh_send')).toEqual([{ sessionId: 'S1', b64: btoa('\x1b[M\xff') }]);
    expect(p.attention.onUserInput).not.toHaveBeenCalled();

    a.emulator.bracketed = true;
    p.clipboard.text = 'ls\n';
    await a.ctrl.clipboard.pasteIntoPane();
    expect(p.sent('S2')).toEqual([]);
    expect(p.sent('S1').at(-1)).toBe('\x1b[200~ls\n\x1b[201~');
    expect(p.attention.onUserInput).toHaveBeenCalled();
  });

  it('asks before a multi-line paste when told to, and types nothing on Cancel', async () => {
    const { p, a } = await twoPanes(false);
    p.settings({ pasteWarnMultiline: true });
    p.clipboard.text = 'a\n\nb\n';
    p.confirm.mockResolvedValueOnce(false);
    await a.ctrl.clipboard.pasteIntoPane();
    expect(p.confirm).toHaveBeenCalledWith('Pasting 2 lines — they may run in the shell immediately. Continue?');
    expect(p.sent()).toEqual([]);
  });

  it('pastes the primary selection on a middle press, never the clipboard, through the same paste', async () => {
    const { p, a } = await twoPanes(true);
    p.clipboard.text = 'CLIPBOARD';
    p.clipboard.primary = 'MIDDLE-PRIMARY';
    a.emulator.bracketed = true;
    expect(a.ctrl.clipboard.takesMiddlePress(false)).toBe(true);
    await a.ctrl.clipboard.pastePrimary();
    expect(p.sent()).toEqual(['\x1b[200~MIDDLE-PRIMARY\x1b[201~']);
    expect(p.named('ssh_send')[0].sessionId).toBe('S1');

    // The multi-line question, and an empty selection, which types nothing (not the clipboard).
    p.settings({ pasteWarnMultiline: true });
    p.clipboard.primary = 'a\nb';
    p.confirm.mockResolvedValueOnce(false);
    await a.ctrl.clipboard.pastePrimary();
    expect(p.confirm).toHaveBeenCalledWith('Pasting 2 lines — they may run in the shell immediately. Continue?');
    p.clipboard.primary = '';
    await a.ctrl.clipboard.pastePrimary();
    expect(p.sent()).toHaveLength(1);

    // While the program asks for mouse reports the press is its own, unless Shift is held.
    a.emulator.reporting = true;
    expect(a.ctrl.clipboard.takesMiddlePress(false)).toBe(false);
    expect(a.ctrl.clipboard.takesMiddlePress(true)).toBe(true);
  });

  it('does not type an uploaded path into a session that ended during the upload', async () => {
    let release!: (path: string) => void;
    const p = page({ local_connect: 'L1', upload_clipboard_image: () => new Promise((r) => (release = r)) });
    const { ctrl } = await p.mount((s) => s.getState().openLocalTab('Shell'));
    p.settings({ pasteUpload: true, autoReconnect: false });
    const pasting = ctrl.clipboard.pasteIntoPane();
    await vi.advanceTimersByTimeAsync(0);
    ctrl.endSession();
    release('/tmp/a b.png');
    await pasting;
    expect(p.sent()).toEqual([]);
    expect(ctrl.view.get().pasteMessage).toBe('Open a connected tab first (drops go to the active tab\'s server)');
  });

  it('types an uploaded path quoted for the shell', async () => {
    const p = page({ local_connect: 'L1', upload_clipboard_image: '/tmp/a b.png' });
    const { ctrl } = await p.mount((s) => s.getState().openLocalTab('Shell'));
    p.settings({ pasteUpload: true });
    await ctrl.clipboard.pasteIntoPane();
    expect(p.sent()).toEqual(["'/tmp/a b.png' "]);
    expect(p.named('upload_clipboard_image')).toEqual([{}]);
    expect(p.activity).toEqual(['L1']);
  });
});

describe('copying', () => {
  it('copies a selection made with the pointer or the menu, never one the search made', async () => {
    const p = page({ local_connect: 'S1' });
    const { ctrl, emulator } = await p.mount((s) => s.getState().openLocalTab('A'));
    p.clipboard.text = 'kept';
    const toasts: (string | null)[] = [];
    p.store.subscribe((s, prev) => s.toastMsg !== prev.toastMsg && toasts.push(s.toastMsg));

    // The search's matches, as typed, found again and found after new output.
    ctrl.openSearch();
    for (const text of ['1', '12', '1234']) ctrl.setSearchText(text);
    ctrl.searchNext();
    ctrl.searchPrevious();
    ctrl.closeSearch();
    await vi.advanceTimersByTimeAsync(1000);
    emulator.select('1234');
    await vi.advanceTimersByTimeAsync(1000);
    expect(p.clipboard.writeText).not.toHaveBeenCalled();
    expect(p.clipboard.text).toBe('kept');
    expect(toasts).toEqual([]);
    // It is still the selection a right-click pastes.
    ctrl.clipboard.onContextMenu(0, 0, false);
    await vi.advanceTimersByTimeAsync(0);
    expect(p.sent('S1')).toEqual(['1234']);

    // A drag with the pointer, and the menu's "Select all".
    ctrl.clipboard.onPointerDown(0);
    emulator.select('ls -la');
    await vi.advanceTimersByTimeAsync(250);
    expect(p.clipboard.text).toBe('ls -la');
    expect(toasts.filter(Boolean)).toEqual(['Pasted', 'Copied ✓']);
    ctrl.setSearchText('la');
    emulator.selectAll = () => emulator.select('everything');
    ctrl.clipboard.selectAll();
    await vi.advanceTimersByTimeAsync(250);
    expect(p.clipboard.text).toBe('everything');
  });
});

describe('an SSH pane', () => {
  it('fails with "server profile not found" when its saved server was deleted', async () => {
    const p = page();
    p.store.setState({ servers: [ssh('s1')] });
    const { record, emulator } = await p.mount((s) => {
      const id = s.getState().openSshTab(ssh('s1'));
      s.setState({ servers: [] });
      return id;
    });
    expect(record()).toMatchObject({ status: 'error', error: 'server profile not found' });
    expect(emulator.out.at(-1)).toBe('\r\n\x1b[31mconnection failed: server profile not found\x1b[0m\r\n');
    expect(p.named('ssh_connect')).toEqual([]);
  });

  it('asks for a missing password instead of connecting, then connects with the typed one', async () => {
    const p = page({ has_secret: false, ssh_connect: 'S1' });
    p.store.setState({ servers: [ssh('s1', { auth: 'password' })] });
    const { ctrl, record } = await p.mount((s) => s.getState().openSshTab(ssh('s1', { auth: 'password' })));
    expect(p.named('ssh_connect')).toEqual([]);
    expect(record()?.status).toBe('closed');
    expect(ctrl.view.get().passwordCard).toMatchObject({ jump: false, retry: false, server: { id: 's1' } });

    await ctrl.recovery.submitPassword('hunter2', false);
    expect(p.named('set_secret')).toEqual([]);
    expect(p.named('ssh_connect')[0].params).toMatchObject({ serverId: 's1', password: 'hunter2' });
    expect(record()).toMatchObject({ status: 'connected', password: 'hunter2' });
  });

  it('opens the jump host card on a refused jump password and always stores that password', async () => {
    let n = 0;
    const p = page({
      has_secret: true,
      ssh_connect: () => (++n === 1 ? new Error('JUMP_FAIL:j1:bob@bastion: authentication failed (password)') : 'S2'),
    });
    p.store.setState({ servers: [ssh('s1', { jump: 'j1' }), ssh('j1', { auth: 'password' })] });
    const { ctrl, record } = await p.mount((s) => s.getState().openSshTab(ssh('s1', { jump: 'j1' })));
    expect(record()).toMatchObject({ status: 'error', error: 'bob@bastion: authentication failed (password)' });
    expect(ctrl.view.get().passwordCard).toMatchObject({ jump: true, retry: true, server: { id: 'j1' } });

    await ctrl.recovery.submitPassword('bastion-pw', false);
    expect(p.named('set_secret')).toEqual([{ serverId: 'j1', secret: 'bastion-pw' }]);
    // The jump host's id is written to servers.toml before its password is kept under it.
    const stored = p.calls.findIndex(([c]) => c === 'set_secret');
    expect(p.calls.slice(0, stored).at(-1)).toEqual(['save_server_ids', { ids: ['j1'] }]);
    expect(p.named('ssh_connect')[1].params).not.toHaveProperty('password');
    expect(record()?.status).toBe('connected');
  });

  // Whatever the back end sends: a server's words reach the terminal as text, and saying
  // "authentication failed (password)" behind the back end's own head opens no password card.
  it('writes a failure with its control characters shown, and a server cannot ask for the password', async () => {
    const evil =
      'connect failed: Received SSH_MSG_DISCONNECT: 2:EVIL \x1b]0;TITLE\x07\x1b]52;c;UFdORUQtQ0xJUA==\x07\x1b[2J\x1b[H\u009b31m' +
      '\r\nauthentication failed (password)';
    const p = page({ has_secret: true, ssh_connect: new Error(evil) });
    p.store.setState({ servers: [ssh('s1', { auth: 'password' })] });
    const { ctrl, record, emulator } = await p.mount((s) => s.getState().openSshTab(ssh('s1', { auth: 'password' })));
    await vi.advanceTimersByTimeAsync(0);
    expect(emulator.out).toEqual([
      '\r\n\x1b[31mconnection failed: connect failed: Received SSH_MSG_DISCONNECT: 2:EVIL \\033]0;TITLE\\007' +
        '\\033]52;c;UFdORUQtQ0xJUA==\\007\\033[2J\\033[H\\302\\23331m\r\nauthentication failed (password)\x1b[0m\r\n',
    ]);
    expect(record()).toMatchObject({ status: 'error', error: evil });
    expect(ctrl.view.get().passwordCard).toBeNull();
  });

  it('re-trusts a changed host key only on OK, then reconnects', async () => {
    let n = 0;
    const p = page({
      ssh_connect: () => (++n === 1 ? new Error('HOST_KEY_CHANGED:s1.test:22:ssh-ed25519 SHA256:new') : 'S2'),
    });
    p.store.setState({ servers: [ssh('s1')] });
    const { emulator, record } = await p.mount((s) => s.getState().openSshTab(ssh('s1')));
    await vi.advanceTimersByTimeAsync(0);
    expect(emulator.out.slice(0, 2)).toEqual([
      '\r\n\x1b[31m[WARNING] Host key changed — possible man-in-the-middle.\x1b[0m\r\n',
      '\x1b[31mNew key offered by the server: ssh-ed25519 SHA256:new\x1b[0m\r\n',
    ]);
    expect(p.confirm.mock.calls[0][0]).toMatch(/^⚠️ The host key for s1.test differs[\s\S]*\n\nNew key offered by the server: ssh-ed25519 SHA256:new$/);
    expect(p.named('forget_host_key')).toEqual([{ host: 's1.test', port: 22 }]);
    expect(record()).toMatchObject({ status: 'connected', error: 'host key changed' });

    const q = page({ ssh_connect: new Error('HOST_KEY_CHANGED:s1.test:22:') });
    q.confirm.mockResolvedValue(false);
    q.store.setState({ servers: [ssh('s1')] });
    const m = await q.mount((s) => s.getState().openSshTab(ssh('s1')));
    await vi.advanceTimersByTimeAsync(0);
    expect(q.named('forget_host_key')).toEqual([]);
    expect(m.record()).toMatchObject({ status: 'error', error: 'host key changed' });
  });

  it('carries the re-trusted key and the host it is for on every connect until one succeeds', async () => {
    // The warning may name a jump host in front of the server: the approval is for that host.
    const answers = [
      new Error('HOST_KEY_CHANGED:bastion.test:2222:ssh-ed25519 SHA256:shown'),
      new Error('connect failed: Network is unreachable (os error 101)'),
      'S1',
      'S2',
    ];
    const p = page({ ssh_connect: () => answers.shift() });
    p.store.setState({ servers: [ssh('s1')] });
    const { ctrl, record } = await p.mount((s) => s.getState().openSshTab(ssh('s1')));
    await vi.advanceTimersByTimeAsync(0);
    expect(record()?.status).toBe('error');
    await ctrl.recovery.reconnectNow();
    expect(record()?.status).toBe('connected');
    await ctrl.recovery.reconnectNow();
    const approved = p.named('ssh_connect').map((a) => {
      const { hostKeyFingerprint, hostKeyHost, hostKeyPort } = a.params as Record<string, unknown>;
      return hostKeyFingerprint && [hostKeyFingerprint, hostKeyHost, hostKeyPort];
    });
    const shown = ['SHA256:shown', 'bastion.test', 2222];
    expect(approved).toEqual([undefined, shown, shown, undefined]);
  });

  it('reconnects a lost connection by itself and drops the old session', async () => {
    let n = 0;
    const p = page({ ssh_connect: () => (++n === 2 ? new Error('connect failed: refused') : `S${n}`) });
    p.store.setState({ servers: [ssh('s1')] });
    const { record, ctrl, emulator } = await p.mount((s) => s.getState().openSshTab(ssh('s1')));
    p.emit('ssh-closed', { sessionId: 'S1', reason: 'closed' });
    await vi.advanceTimersByTimeAsync(0);
    expect(ctrl.view.get().retryAttempt).toBe(1);
    expect(record()?.status).toBe('connecting');
    expect(p.named('ssh_disconnect')).toEqual([{ sessionId: 'S1' }]);
    await vi.advanceTimersByTimeAsync(1999);
    expect(p.named('ssh_connect')).toHaveLength(2);
    await vi.advanceTimersByTimeAsync(1);
    expect(record()).toMatchObject({ status: 'connected', sessionId: 'S3' });
    expect(ctrl.view.get().retryAttempt).toBeNull();
    expect(emulator.out.filter((l) => l.includes('Reconnect attempt'))).toHaveLength(2);
    p.data('S1', 'stale');
    expect(p.attention.onOutput).not.toHaveBeenCalled();
  });

  it('shows "Session ended" state when a lost connection is not to be reconnected', async () => {
    const p = page({ ssh_connect: 'S1' });
    p.settings({ autoReconnect: false });
    p.store.setState({ servers: [ssh('s1')] });
    const { record } = await p.mount((s) => s.getState().openSshTab(ssh('s1')));
    p.store.getState().setPane(p.store.getState().tabs[0].id, record()!.id, { agentState: 'waiting' });
    p.emit('ssh-closed', { sessionId: 'S1', reason: 'closed' });
    expect(record()).toMatchObject({ status: 'closed', agentState: undefined });
    expect(p.attention.clearPrompt).toHaveBeenCalled();
    expect(p.named('ssh_connect')).toHaveLength(1);
  });
});
