// A pane's copying and pasting: selection tracking and copy-on-select, keyboard and menu copy,
// the right button's modes, the middle button's paste of the primary selection, the clipboard
// report OSC 52, pasting text (through the emulator's paste, so bracketed paste applies) with
// the optional multi-line warning, and pasting images, which are uploaded to the pane's machine
// and whose path is typed for the agent to read.
import { bytesToBase64, type Backend } from '../bridge/backend';
import type { TranslateValues } from '../i18n/translate';
import type { Pane } from '../layout/tree';
import { errorText } from '../lib/errorText';
import type { Settings } from '../model/records';
import type { AppState } from '../store/state';
import { decodeOsc52, imageExtension, multilineCount, type ClipboardImage } from './clipboard';
import type { Emulator } from './emulator';
import { TimerSlot, type ViewStore } from './paneView';
import { quotePathForShell } from './sessionInput';

export const CLIPBOARD_TIMING = {
  copyOnSelectMs: 250,
  selectCopiedToastMs: 1200,
  keyCopiedToastMs: 1800,
  pastedToastMs: 1200,
  pasteMessageMs: 2600,
  uploadFailedMs: 4500,
} as const;

// What the clipboard handling needs of its pane. It reads the pane's emulator and session and
// never replaces them; the pane controller is one.
export interface ClipboardPane {
  readonly tabId: string;
  readonly paneId: string;
  readonly emulator: Pick<
    Emulator,
    'getSelection' | 'clearSelection' | 'selectAll' | 'paste' | 'mouseReporting'
  > | null;
  readonly sessionId: string | undefined;
  readonly disposed: boolean;
  readonly view: Pick<ViewStore, 'set'>;
  readonly deps: {
    readonly store: { getState(): Pick<AppState, 'showToast' | 'setActivePane'> };
    readonly backend: Pick<Backend, 'uploadImageBytes' | 'uploadClipboardImage'>;
    readonly clipboard: {
      writeText(text: string): Promise<void>;
      readText(): Promise<string>;
      readPrimary(): Promise<string>;
      readImage(): Promise<ClipboardImage | null>;
    };
    sendAsUser(sessionIds: readonly string[], text: string): void;
    confirm(message: string): Promise<boolean>;
  };
  pane(): Pane;
  settings(): Settings;
  t(key: string, values?: TranslateValues): string;
  focus(): void;
  openMenu(x: number, y: number, selection: string): void;
}

export class PaneClipboard {
  // While set, the emulator's input is a paste of this pane and goes to its own session only.
  pastingToOwnSession = false;
  private remembered = '';
  // Set while the selection is one the search made (each match it finds is selected): that is
  // not the user's, and copying it would overwrite the clipboard unasked. The next selection
  // made with the pointer or the menu is the user's again.
  private searchSelected = false;
  private readonly copyTimer = new TimerSlot();
  private readonly messageTimer = new TimerSlot();

  constructor(private readonly pane: ClipboardPane) {}

  dispose(): void {
    this.copyTimer.cancel();
    this.messageTimer.cancel();
  }

  private selection(): string {
    return this.pane.emulator?.getSelection() ?? '';
  }

  private copied(ms: number): void {
    this.pane.deps.store.getState().showToast(this.pane.t('term.copied'), ms, 'success');
  }

  // ---- selection and copy ------------------------------------------------------------------

  onSelectionChange(): void {
    const text = this.selection();
    if (!text) return;
    this.remembered = text;
    if (this.searchSelected) return;
    const s = this.pane.settings();
    if (!s.copyOnSelect && s.rightClick !== 'smart') return;
    this.copyTimer.start(CLIPBOARD_TIMING.copyOnSelectMs, () => {
      void this.pane.deps.clipboard.writeText(text).then(() => this.copied(CLIPBOARD_TIMING.selectCopiedToastMs));
    });
  }

  // A left press starts a new selection; a right press keeps the current one for the menu or
  // the smart paste (the emulator clears it on the press).
  onPointerDown(button: number): void {
    if (button === 0) {
      this.remembered = '';
      this.searchSelected = false;
    } else if (button === 2) {
      const text = this.selection();
      if (text) this.remembered = text;
    }
  }

  // Runs a search step, which selects the match it finds.
  bySearch(find: () => void): void {
    this.searchSelected = true;
    find();
  }

  // The menu's "Select all": a selection of the user's.
  selectAll(): void {
    this.searchSelected = false;
    this.pane.emulator?.selectAll();
  }

  private copyText(text: string): void {
    if (!text) return;
    void this.pane.deps.clipboard.writeText(text).then(() => this.copied(CLIPBOARD_TIMING.keyCopiedToastMs));
  }

  copyByKey(): void {
    this.copyText(this.selection() || this.remembered);
  }

  copyFromMenu(captured: string): void {
    this.copyText(this.selection() || captured);
  }

  onOsc52(data: string): void {
    const text = decodeOsc52(data);
    if (text === null) return;
    void this.pane.deps.clipboard.writeText(text).then(() => this.copied(CLIPBOARD_TIMING.selectCopiedToastMs));
  }

  // ---- right button ------------------------------------------------------------------------

  onContextMenu(x: number, y: number, shift: boolean): void {
    const pane = this.pane;
    const openMenu = (): void => pane.openMenu(x, y, this.selection() || this.remembered);
    if (shift) {
      openMenu();
      return;
    }
    const state = pane.deps.store.getState();
    state.setActivePane(pane.tabId, pane.paneId);
    const mode = pane.settings().rightClick;
    if (mode === 'paste') {
      pane.focus();
      void this.pasteIntoPane();
    } else if (mode === 'smart') {
      pane.focus();
      state.showToast(pane.t('term.pasted'), CLIPBOARD_TIMING.pastedToastMs, 'info');
      const text = this.selection() || this.remembered;
      if (!text) {
        void this.pasteIntoPane();
        return;
      }
      this.copyTimer.cancel();
      pane.emulator?.clearSelection();
      this.remembered = '';
      // The paste reads the clipboard, so it waits for the copy to land there.
      void pane.deps.clipboard.writeText(text).then(() => this.pasteIntoPane());
    } else {
      openMenu();
    }
  }

  // ---- paste -------------------------------------------------------------------------------

  // The paste message inside the pane; 0 keeps it until the next one, null hides it.
  showMessage(text: string | null, ms: number = CLIPBOARD_TIMING.pasteMessageMs): void {
    this.messageTimer.cancel();
    this.pane.view.set({ pasteMessage: text });
    if (text !== null && ms > 0) this.messageTimer.start(ms, () => this.pane.view.set({ pasteMessage: null }));
  }

  // Types text as a paste of this pane.
  pasteText(text: string): void {
    const emulator = this.pane.emulator;
    if (!emulator || this.pane.sessionId === undefined) return;
    this.pastingToOwnSession = true;
    try {
      emulator.paste(text);
    } finally {
      this.pastingToOwnSession = false;
    }
  }

  private uploadServerId(): string | undefined {
    const pane = this.pane.pane();
    return pane.kind === 'ssh' ? pane.serverId : undefined;
  }

  // Types the uploaded file's path into the pane's session, which may have ended during the
  // upload: then nothing is typed and the message says so instead of claiming success.
  private typeUploadedPath(path: string): void {
    const sessionId = this.pane.sessionId;
    if (sessionId === undefined || this.pane.disposed) {
      this.showMessage(this.pane.t('drop.noSession'));
      return;
    }
    this.pane.deps.sendAsUser([sessionId], `${quotePathForShell(path)} `);
    this.showMessage(this.pane.t('paste.uploaded'));
  }

  private failed(e: unknown): void {
    this.showMessage(this.pane.t('paste.failed', { err: errorText(e) }), CLIPBOARD_TIMING.uploadFailedMs);
  }

  async uploadImage(bytes: Uint8Array, ext: string): Promise<void> {
    this.showMessage(this.pane.t('paste.uploading'), 0);
    try {
      const path = await this.pane.deps.backend.uploadImageBytes(bytesToBase64(bytes), ext, this.uploadServerId());
      this.typeUploadedPath(path);
    } catch (e) {
      this.failed(e);
    }
  }

  async pasteIntoPane(): Promise<void> {
    const pane = this.pane;
    if (pane.sessionId === undefined) return;
    const { clipboard, backend } = pane.deps;
    if (pane.settings().pasteUpload) {
      const image = await clipboard.readImage();
      if (image) {
        await this.uploadImage(image.bytes, image.ext);
        return;
      }
      this.showMessage(pane.t('paste.uploading'), 0);
      try {
        const path = await backend.uploadClipboardImage(this.uploadServerId());
        if (path !== null) {
          this.typeUploadedPath(path);
          return;
        }
        this.showMessage(null);
      } catch (e) {
        this.failed(e);
        return;
      }
    }
    await this.pasteAsked(await clipboard.readText());
  }

  // Types text as a paste, after the multi-line question when the settings ask for it.
  private async pasteAsked(text: string): Promise<void> {
    if (!text) return;
    const pane = this.pane;
    const lines = pane.settings().pasteWarnMultiline ? multilineCount(text) : null;
    if (lines !== null && !(await pane.deps.confirm(pane.t('term.pasteMultiline', { n: lines })))) return;
    this.pasteText(text);
  }

  // ---- middle button -----------------------------------------------------------------------

  // A middle press pastes the primary selection, as X11 terminals do. While the program in the
  // terminal asks for mouse reports the press is the program's, unless Shift is held.
  takesMiddlePress(shift: boolean): boolean {
    return shift || !(this.pane.emulator?.mouseReporting() ?? false);
  }

  // The primary selection's text, through the same paste as the clipboard's; never the clipboard.
  async pastePrimary(): Promise<void> {
    if (this.pane.sessionId === undefined) return;
    await this.pasteAsked(await this.pane.deps.clipboard.readPrimary());
  }

  // The web view's paste event, seen before the emulator's. True when the pane took it.
  onPasteEvent(data: DataTransfer | null): boolean {
    if (!this.pane.settings().pasteUpload || this.pane.sessionId === undefined || !data) return false;
    const item = Array.from(data.items).find((i) => i.type.startsWith('image/'));
    if (item) {
      const file = item.getAsFile();
      if (file) {
        const ext = imageExtension(item.type);
        void file.arrayBuffer().then(
          (buf) => this.uploadImage(new Uint8Array(buf), ext),
          (e: unknown) => this.failed(e),
        );
      }
      return true;
    }
    const text = data.getData('text/plain');
    if (!text) return false;
    this.pasteText(text);
    return true;
  }
}
