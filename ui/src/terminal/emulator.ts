// What the pane's logic needs of its terminal emulator. The real one wraps xterm (xterm.ts);
// tests drive the pane with a fake.
import type { Locale } from '../i18n/locale';
import type { Settings } from '../model/records';

export interface EmulatorHandlers {
  // Text input: keys, the emulator's own paste, mouse and focus reports.
  data(text: string): void;
  // Input that is one byte per character (some mouse reports).
  binary(text: string): void;
  resize(cols: number, rows: number): void;
  selectionChange(): void;
  osc7(data: string): void;
  osc52(data: string): void;
  bell(): void;
  // False keeps the key from the emulator.
  key(e: KeyboardEvent): boolean;
  link(e: MouseEvent, uri: string): void;
}

export interface Emulator {
  readonly cols: number;
  readonly rows: number;
  // Session output; `parsed` runs once the emulator has parsed it.
  write(bytes: Uint8Array, parsed: () => void): void;
  // Lines the pane writes itself (failures, progress); `parsed` as for `write`.
  writeText(text: string, parsed?: () => void): void;
  // Fits the emulator to its box; false when the box is hidden (height 0) and nothing changed.
  fit(): boolean;
  focus(): void;
  // Types text as a paste, in the brackets the program asked for with bracketed-paste mode.
  paste(text: string): void;
  getSelection(): string;
  clearSelection(): void;
  selectAll(): void;
  clear(): void;
  altScreen(): boolean;
  // Whether the program asked for reports of the mouse's buttons.
  mouseReporting(): boolean;
  // The buffer with at most `scrollback` lines of history, escape sequences included.
  serialize(scrollback: number): string;
  findNext(text: string, incremental: boolean): void;
  findPrevious(text: string): void;
  applySettings(settings: Partial<Settings>): void;
  setTheme(themeId: string): void;
  // The page's language: the CJK faces of the font stack follow it.
  setLocale(locale: Locale): void;
  dispose(): void;
}

export type EmulatorFactory = (
  host: HTMLElement,
  settings: Settings,
  themeId: string,
  handlers: EmulatorHandlers,
  locale?: Locale,
) => Promise<Emulator>;
