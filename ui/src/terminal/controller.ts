// One terminal pane's life outside React: its emulator, its session (connect, output with
// parse acknowledgements, input, size, close), the working folder it reports, keys, search,
// menu and hints. Clipboard work lives in paneClipboard.ts, failures and reconnection in
// paneRecovery.ts; each sees this object through its own narrow interface and changes its
// state only through methods.
import { stripEscapes } from '../attention';
import { type Backend, type CloseReason, type SessionRouter } from '../bridge/backend';
import { translate, type TranslateValues } from '../i18n/translate';
import { findPane, type Pane } from '../layout/tree';
import type { AppStore } from '../store/createAppStore';
import type { Settings } from '../model/records';
import type { ApprovedHostKey } from '../model/session';
import { DEFAULT_SETTINGS } from '../store/settings';
import { showControls } from '../lib/controlText';
import { localConnectParams, paneServer, sshConnectParams } from './connectParams';
import type { ClipboardImage } from './clipboard';
import type { Emulator, EmulatorFactory, EmulatorHandlers } from './emulator';
import { findMissingPassword } from './errors';
import { routeTerminalKey } from './keyRouting';
import { parseOsc7 } from './osc7';
import { PaneClipboard } from './paneClipboard';
import { PaneRecovery, type ConnectOutcome } from './paneRecovery';
import { TimerSlot, ViewStore } from './paneView';
import { registerTranscriptSource, unregisterTranscriptSource } from './transcripts';

export const PANE_TIMING = {
  bellFlashMs: 150,
  appScrollHintMs: 900,
} as const;

export interface PaneProps {
  tabId: string;
  pane: Pane;
  tabActive: boolean;
  focused: boolean;
  multi: boolean;
}

export interface PaneAttentionHooks {
  onOutput(text: string): void;
  onUserInput(): void;
  clearPrompt(): void;
}

export interface PaneDeps {
  store: Pick<AppStore, 'getState' | 'subscribe'>;
  backend: Pick<
    Backend,
    | 'sshConnect'
    | 'localConnect'
    | 'sshSend'
    | 'sshResize'
    | 'sshDisconnect'
    | 'hasSecret'
    | 'saveServerIds'
    | 'setSecret'
    | 'forgetHostKey'
    | 'uploadImageBytes'
    | 'uploadClipboardImage'
  >;
  router: Pick<SessionRouter, 'registerSessionSink' | 'registerCloseHandler' | 'ackParsedBytes' | 'teardownSession'>;
  // Sends text to sessions as the user's own input (the receiving panes count it as activity).
  sendAsUser(sessionIds: readonly string[], text: string): void;
  runShortcut(action: string): void;
  openLink(e: MouseEvent, uri: string): void;
  confirm(message: string): Promise<boolean>;
  clipboard: {
    writeText(text: string): Promise<void>;
    readText(): Promise<string>;
    readPrimary(): Promise<string>;
    readImage(): Promise<ClipboardImage | null>;
  };
  createEmulator: EmulatorFactory;
  // Whether an open dialog or menu holds the keyboard, which a fit then leaves with it.
  keysHeldElsewhere(): boolean;
}

const noop = (): void => {};

// A text the page writes into a terminal itself: nothing in it acts on the terminal, and each
// line break starts a new line at its left edge.
const terminalText = (text: string): string => showControls(text).replace(/\n/g, '\r\n');

export class PaneController {
  readonly view = new ViewStore();
  emulator: Emulator | null = null;
  sessionId: string | undefined;
  disposed = false;
  private rememberedPassword: string | undefined;
  // The fingerprint the user re-trusted after a changed-key warning. Every connect carries it
  // until one succeeds, so that no connect in between (a manual reconnect after a network
  // failure, say) can pin some other key the server offers.
  private approvedHostKey: ApprovedHostKey | undefined;

  readonly clipboard: PaneClipboard;
  readonly recovery: PaneRecovery;

  private props: PaneProps;
  private readonly decoder = new TextDecoder('utf-8');
  private connectSeq = 0;
  private readonly bellTimer = new TimerSlot();
  private readonly hintTimer = new TimerSlot();
  private unsubscribeStore: () => void = noop;

  constructor(
    props: PaneProps,
    readonly deps: PaneDeps,
    readonly attention: PaneAttentionHooks,
  ) {
    this.props = props;
    this.rememberedPassword = props.pane.password;
    this.clipboard = new PaneClipboard(this);
    this.recovery = new PaneRecovery(this);
  }

  // ---- shared helpers ----------------------------------------------------------------------

  get tabId(): string {
    return this.props.tabId;
  }

  get paneId(): string {
    return this.props.pane.id;
  }

  // The pane record as the store holds it now (props may lag one render behind).
  pane(): Pane {
    const { tabs } = this.deps.store.getState();
    const tab = tabs.find((t) => t.id === this.props.tabId);
    return (tab && findPane(tab.layout, this.paneId)) ?? this.props.pane;
  }

  settings(): Settings {
    return { ...DEFAULT_SETTINGS, ...this.deps.store.getState().settings };
  }

  setPane(patch: Partial<Pane>): void {
    if (this.disposed) return;
    this.deps.store.getState().setPane(this.tabId, this.paneId, patch);
  }

  t(key: string, values?: TranslateValues): string {
    return translate(this.deps.store.getState().locale, key, values);
  }

  focus(): void {
    this.emulator?.focus();
  }

  // A red line for a failure: CR LF, SGR 31, the text, SGR 0, CR LF. The text may quote a
  // server: its control characters show as text, and only its line breaks stay.
  redLine(text: string, leadingBreak = true): void {
    this.emulator?.writeText(`${leadingBreak ? '\r\n' : ''}\x1b[31m${terminalText(text)}\x1b[0m\r\n`);
  }

  // A grey line for progress, in square brackets.
  greyLine(text: string): void {
    this.emulator?.writeText(`\r\n\x1b[90m[${terminalText(text)}]\x1b[0m\r\n`);
  }

  // The password the next connects use, until the pane is given another.
  rememberPassword(password: string): void {
    this.rememberedPassword = password;
  }

  // The one host key the next connect may pin; cleared once a connect succeeds.
  approveHostKey(key: ApprovedHostKey): void {
    this.approvedHostKey = key;
  }

  // Ends the current session: its events stop reaching this pane first.
  endSession(): void {
    const id = this.sessionId;
    if (id === undefined) return;
    this.sessionId = undefined;
    this.deps.router.teardownSession(id);
    this.deps.backend.sshDisconnect(id).catch(noop);
  }

  // ---- life --------------------------------------------------------------------------------

  setProps(props: PaneProps): void {
    const before = this.props;
    this.props = props;
    if (props.pane.password !== undefined) this.rememberedPassword = props.pane.password;
    if (before.tabActive !== props.tabActive || before.focused !== props.focused) this.fit();
  }

  async attach(host: HTMLElement): Promise<void> {
    const state = this.deps.store.getState();
    const emulator = await this.deps.createEmulator(host, this.settings(), state.themeId, this.handlers(), state.locale);
    if (this.disposed) {
      emulator.dispose();
      return;
    }
    this.emulator = emulator;
    this.fit();
    this.applySettings();
    this.watchStore();
    registerTranscriptSource(this.paneId, () =>
      stripEscapes(emulator.serialize(this.settings().scrollback || DEFAULT_SETTINGS.scrollback)),
    );
    this.connectPane().catch((e: unknown) => this.recovery.handleConnectError(e));
  }

  dispose(): void {
    if (this.disposed) return;
    this.disposed = true;
    this.endSession();
    unregisterTranscriptSource(this.paneId);
    this.unsubscribeStore();
    this.bellTimer.cancel();
    this.hintTimer.cancel();
    this.clipboard.dispose();
    this.recovery.dispose();
    this.emulator?.dispose();
    this.emulator = null;
  }

  private handlers(): EmulatorHandlers {
    return {
      data: (text) => this.onInput(text),
      binary: (text) => this.onBinaryInput(text),
      resize: (cols, rows) => this.onResize(cols, rows),
      selectionChange: () => this.clipboard.onSelectionChange(),
      osc7: (data) => this.onOsc7(data),
      osc52: (data) => this.clipboard.onOsc52(data),
      bell: () => this.onBell(),
      key: (e) => this.onKey(e),
      link: (e, uri) => this.deps.openLink(e, uri),
    };
  }

  // ---- settings and size -------------------------------------------------------------------

  private applySettings(): void {
    this.emulator?.applySettings(this.deps.store.getState().settings ?? DEFAULT_SETTINGS);
  }

  private watchStore(): void {
    const keys = [
      'font',
      'fontSize',
      'lineHeight',
      'letterSpacing',
      'scrollback',
      'cursorStyle',
      'cursorBlink',
      'wordSeparator',
      'termPadBottom',
    ] as const;
    this.unsubscribeStore = this.deps.store.subscribe((state, prev) => {
      if (state.themeId !== prev.themeId) this.emulator?.setTheme(state.themeId);
      if (state.locale !== prev.locale) this.emulator?.setLocale(state.locale);
      if (state.settings === prev.settings) return;
      if (keys.some((k) => state.settings?.[k] !== prev.settings?.[k])) this.applySettings();
    });
  }

  // Fits a visible pane to its box; the focused pane of the shown tab then takes the keys,
  // unless a dialog or menu holds them: a tab shown by the right-click that opens its menu is
  // fitted after the menu took the focus.
  fit(): void {
    if (!this.emulator?.fit()) return;
    if (this.props.focused && this.props.tabActive && !this.deps.keysHeldElsewhere()) this.emulator.focus();
  }

  private onResize(cols: number, rows: number): void {
    if (this.sessionId !== undefined) this.deps.backend.sshResize(this.sessionId, cols, rows).catch(noop);
    this.setPane({ cols, rows });
  }

  // ---- connect -----------------------------------------------------------------------------

  async connectPane(password?: string): Promise<ConnectOutcome> {
    const seq = ++this.connectSeq;
    const stale = (): boolean => this.disposed || seq !== this.connectSeq;
    const emulator = this.emulator;
    if (!emulator) return 'superseded';
    emulator.fit();
    const { cols, rows } = emulator;
    const pane = this.pane();
    const { backend } = this.deps;
    let id: string;
    try {
      if (pane.kind === 'ssh') {
        const { servers } = this.deps.store.getState();
        const server = paneServer(pane, servers);
        if (!server) throw 'server profile not found';
        const pw = password ?? this.rememberedPassword;
        const missing = await findMissingPassword(server, pw, servers, (sid) => backend.hasSecret(sid));
        if (stale()) return 'superseded';
        if (missing) {
          this.recovery.stopAutoReconnect();
          this.setPane({ status: 'closed', agentState: undefined });
          this.recovery.openPasswordCard(missing.server, missing.jump, false);
          return 'password';
        }
        id = await backend.sshConnect(sshConnectParams(server, pw, cols, rows, this.approvedHostKey));
      } else {
        const params = localConnectParams(pane, this.settings().defaultShell, cols, rows);
        id = await backend.localConnect(params);
      }
    } catch (e) {
      // A failure of a connect nobody waits for any more is nobody's business.
      if (stale()) return 'superseded';
      throw e;
    }
    if (stale()) {
      this.deps.router.teardownSession(id);
      backend.sshDisconnect(id).catch(noop);
      return 'superseded';
    }
    this.sessionId = id;
    this.approvedHostKey = undefined;
    this.setPane({ sessionId: id, status: 'connected', cols, rows });
    this.deps.router.registerSessionSink(id, (bytes) => this.onOutput(id, bytes));
    this.deps.router.registerCloseHandler(id, (reason) => this.onClosed(id, reason));
    return 'connected';
  }

  // The attention detector looks at a chunk once the emulator has parsed it, not when it
  // arrives: chunks still reach it whole and in order, but a pane that floods no longer spends
  // the page's time on them while other panes' output waits behind, and what it judges is what
  // the pane shows.
  private onOutput(sessionId: string, bytes: Uint8Array): void {
    const emulator = this.emulator;
    if (!emulator) return;
    emulator.write(bytes, () => {
      this.deps.router.ackParsedBytes(sessionId, bytes.length);
      if (this.disposed) return;
      const text = this.decoder.decode(bytes, { stream: true });
      if (text) this.attention.onOutput(text);
    });
  }

  private onClosed(sessionId: string, reason: CloseReason): void {
    if (this.disposed || sessionId !== this.sessionId) return;
    if (reason === 'eof' || reason === 'disconnected') {
      this.deps.store.getState().closePane(this.tabId, this.paneId);
      return;
    }
    if (this.settings().autoReconnect !== false) {
      this.recovery.startAutoReconnect();
      return;
    }
    this.attention.clearPrompt();
    this.setPane({ status: 'closed', agentState: undefined });
  }

  // ---- input -------------------------------------------------------------------------------

  private onInput(text: string): void {
    if (this.clipboard.pastingToOwnSession) {
      // A paste goes to this pane's session only, also in broadcast mode.
      this.attention.onUserInput();
      if (this.sessionId !== undefined) this.deps.sendAsUser([this.sessionId], text);
      return;
    }
    this.attention.onUserInput();
    const state = this.deps.store.getState();
    if (state.broadcast) this.deps.sendAsUser(state.connectedSessionIds(), text);
    else if (this.sessionId !== undefined) this.deps.sendAsUser([this.sessionId], text);
  }

  // One byte per character; never broadcast and not the user's activity.
  private onBinaryInput(text: string): void {
    if (this.sessionId === undefined) return;
    const bytes = Uint8Array.from(text, (c) => c.charCodeAt(0) & 0xff);
    let binary = '';
    for (const b of bytes) binary += String.fromCharCode(b);
    this.deps.backend.sshSend(this.sessionId, btoa(binary)).catch(noop);
  }

  private onOsc7(data: string): void {
    const cwd = parseOsc7(data);
    if (cwd !== null && cwd !== this.pane().cwd) this.setPane({ cwd });
  }

  private onBell(): void {
    if (!this.settings().visualBell) return;
    this.view.set({ bellFlash: true });
    this.bellTimer.start(PANE_TIMING.bellFlashMs, () => this.view.set({ bellFlash: false }));
  }

  onWheel(): void {
    if (!this.emulator?.altScreen()) return;
    this.view.set({ appScrollHint: true });
    this.hintTimer.start(PANE_TIMING.appScrollHintMs, () => this.view.set({ appScrollHint: false }));
  }

  // ---- keys --------------------------------------------------------------------------------

  private onKey(e: KeyboardEvent): boolean {
    const settings = this.deps.store.getState().settings;
    const route = routeTerminalKey(e, settings?.keybinds ?? {}, settings?.fontSize);
    if (route.kind === 'pass') return true;
    e.preventDefault();
    switch (route.kind) {
      case 'gotoTab':
        this.deps.store.getState().gotoTab(route.n);
        break;
      case 'shortcut':
        this.deps.runShortcut(route.action);
        break;
      case 'copy':
        this.clipboard.copyByKey();
        break;
      case 'paste':
        void this.clipboard.pasteIntoPane();
        break;
      case 'search':
        this.openSearch();
        break;
      case 'fontSize':
        this.deps.store.getState().updateSettings({ fontSize: route.size });
        break;
    }
    return false;
  }

  // ---- search ------------------------------------------------------------------------------

  openSearch(): void {
    this.view.set({ searchOpen: true });
    const { searchText } = this.view.get();
    if (searchText) this.find((e) => e.findNext(searchText, true));
  }

  setSearchText(text: string): void {
    this.view.set({ searchText: text });
    if (this.view.get().searchOpen && text) this.find((e) => e.findNext(text, true));
  }

  searchNext(): void {
    const { searchText } = this.view.get();
    if (searchText) this.find((e) => e.findNext(searchText, false));
  }

  searchPrevious(): void {
    const { searchText } = this.view.get();
    if (searchText) this.find((e) => e.findPrevious(searchText));
  }

  private find(step: (emulator: Emulator) => void): void {
    const emulator = this.emulator;
    if (emulator) this.clipboard.bySearch(() => step(emulator));
  }

  closeSearch(): void {
    this.view.set({ searchOpen: false });
    this.focus();
  }

  // ---- menu and chrome ---------------------------------------------------------------------

  openMenu(x: number, y: number, selection: string): void {
    this.view.set({ menu: { x, y, selection } });
  }

  closeMenu(): void {
    this.view.set({ menu: null });
  }

  activate(): void {
    if (!this.props.focused) this.deps.store.getState().setActivePane(this.tabId, this.paneId);
  }

  split(dir: 'row' | 'col'): void {
    const state = this.deps.store.getState();
    state.setActivePane(this.tabId, this.paneId);
    this.deps.store.getState().splitActive(dir);
  }

  close(): void {
    this.deps.store.getState().closePane(this.tabId, this.paneId);
  }
}
