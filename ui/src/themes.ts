// The colour themes: the page's CSS colour variables and the terminal palette of each, the
// remembered choice, and applying a theme to the document and to the host's popups.
import { setPopupColors, type PopupColors } from './bridge/host';
import { pageStorage, readStored, writeStored, type StorageFn } from './lib/storage';
import { DEFAULT_LOCALE, type Locale } from './i18n/locale';
import { terminalCjkFaces } from './i18n/pageLanguage';

export const THEME_STORAGE_KEY = 'parlowen.theme';
// The applied theme's background, painted by the next page load before anything mounts.
export const STORED_BACKGROUND_KEY = 'parlowen.bg';

// The colour variables a theme sets, in the order of its `ui` row below.
export const UI_COLOR_VARS = [
  '--bg',
  '--bg-2',
  '--bg-3',
  '--bg-hover',
  '--border',
  '--border-soft',
  '--fg',
  '--muted',
  '--muted-2',
  '--accent',
  '--accent-2',
  '--danger',
  '--green',
] as const;
export type UiColorVar = (typeof UI_COLOR_VARS)[number];

// A theme may carry its own warning and on-accent colours; without them `applyTheme` derives
// both (none of the built-in themes has them).
export type ThemeUi = Readonly<Record<UiColorVar, string>> & {
  readonly '--warn'?: string;
  readonly '--on-accent'?: string;
};

// The terminal palette under the emulator's own option names.
export const TERMINAL_COLOR_NAMES = [
  'background',
  'foreground',
  'cursor',
  'cursorAccent',
  'selectionBackground',
  'black',
  'red',
  'green',
  'yellow',
  'blue',
  'magenta',
  'cyan',
  'white',
  'brightBlack',
  'brightRed',
  'brightGreen',
  'brightYellow',
  'brightBlue',
  'brightMagenta',
  'brightCyan',
  'brightWhite',
] as const;
export type TerminalColorName = (typeof TERMINAL_COLOR_NAMES)[number];
export type TerminalPalette = Readonly<Record<TerminalColorName, string>>;

export interface Theme {
  readonly id: string;
  readonly name: string;
  readonly dark: boolean;
  readonly swatch: readonly [string, string];
  readonly ui: ThemeUi;
  readonly xterm: TerminalPalette;
}

function zip<K extends string>(names: readonly K[], colors: string): Record<K, string> {
  const list = colors.split(' ');
  if (list.length !== names.length) throw new Error(`theme row: ${list.length} colours for ${names.length} names`);
  return Object.fromEntries(names.map((n, i) => [n, list[i]])) as Record<K, string>;
}

// One theme from its rows: the 13 `ui` colours, then the terminal's background, foreground,
// cursor, cursor accent and selection, its eight normal and its eight bright colours.
function row(
  id: string,
  name: string,
  dark: boolean,
  swatch: [string, string],
  ui: string,
  base: string,
  normal: string,
  bright: string,
): Theme {
  return {
    id,
    name,
    dark,
    swatch,
    ui: zip(UI_COLOR_VARS, ui),
    xterm: zip(TERMINAL_COLOR_NAMES, `${base} ${normal} ${bright}`),
  };
}

// In display order; the first is the default and the fallback for an unknown id.
export const THEMES: readonly Theme[] = [
  row('midnight', 'Midnight', true, ['#7aa2f7', '#bb9af7'],
    '#090b11 #0d1119 #141a25 #1a2130 #1e2632 #171e29 #d5dbe5 #6b7686 #8a95a6 #7aa2f7 #bb9af7 #f7768e #9ece6a',
    '#090b11 #c9d1d9 #7aa2f7 #090b11 #28324a',
    '#15161e #f7768e #9ece6a #e0af68 #7aa2f7 #bb9af7 #7dcfff #a9b1d6',
    '#414868 #f7768e #9ece6a #e0af68 #7aa2f7 #bb9af7 #7dcfff #c0caf5'),
  row('neon', 'Neon', true, ['#ff2e97', '#00e5ff'],
    '#080510 #0d0a1a #151024 #1d1533 #271a3f #1c132e #e6defb #7a6a9c #9a86c4 #ff2e97 #00e5ff #ff5555 #4bff9f',
    '#080510 #e6defb #00e5ff #080510 #3a2159',
    '#1a1030 #ff2e97 #4bff9f #f9e94e #00b7ff #c65fff #00e5ff #d7cff0',
    '#5a4a80 #ff5db1 #7dffbb #fff58a #5fd0ff #e29bff #8ff6ff #ffffff'),
  row('matrix', 'Matrix', true, ['#39ff14', '#00ff9c'],
    '#020604 #04110a #07190f #0b2416 #12351f #0c2517 #b8f5c8 #3f8a5c #5bb37c #39ff14 #00ff9c #ff5f5f #39ff14',
    '#020604 #7df39a #39ff14 #020604 #12451f',
    '#0a1c12 #ff5f5f #39ff14 #b6ff3c #2fd6a0 #57e389 #00ff9c #9df7b4',
    '#2b6b45 #ff8a8a #7dff5c #d4ff6e #5cf0c0 #8bffb0 #7dffcf #d6ffe2'),
  row('dracula', 'Dracula', true, ['#bd93f9', '#ff79c6'],
    '#191a21 #21222c #282a36 #343746 #3a3d4d #2c2e3b #f8f8f2 #6272a4 #8b9bd4 #bd93f9 #ff79c6 #ff5555 #50fa7b',
    '#191a21 #f8f8f2 #ff79c6 #191a21 #44475a',
    '#21222c #ff5555 #50fa7b #f1fa8c #bd93f9 #ff79c6 #8be9fd #f8f8f2',
    '#6272a4 #ff6e6e #69ff94 #ffffa5 #d6acff #ff92df #a4ffff #ffffff'),
  row('arctic', 'Arctic', true, ['#88c0d0', '#81a1c1'],
    '#20242e #272c38 #2e3440 #3b4252 #434c5e #353b49 #e5e9f0 #6a7488 #8b93a7 #88c0d0 #81a1c1 #bf616a #a3be8c',
    '#20242e #d8dee9 #88c0d0 #20242e #434c5e',
    '#3b4252 #bf616a #a3be8c #ebcb8b #81a1c1 #b48ead #88c0d0 #e5e9f0',
    '#4c566a #bf616a #a3be8c #ebcb8b #81a1c1 #b48ead #8fbcbb #eceff4'),
  row('solar', 'Solar', true, ['#268bd2', '#2aa198'],
    '#002028 #002b36 #073642 #0a4655 #0f4d5c #083845 #93a1a1 #586e75 #839496 #268bd2 #2aa198 #dc322f #859900',
    '#002028 #93a1a1 #2aa198 #002028 #0f4d5c',
    '#073642 #dc322f #859900 #b58900 #268bd2 #d33682 #2aa198 #eee8d5',
    '#586e75 #cb4b16 #93a1a1 #657b83 #839496 #6c71c4 #93a1a1 #fdf6e3'),
  row('ember', 'Ember', true, ['#fe8019', '#fabd2f'],
    '#1b1a17 #211f1c #2a2723 #38332c #3c352c #2c2822 #ebdbb2 #7c6f5a #a89984 #fe8019 #fabd2f #fb4934 #b8bb26',
    '#1b1a17 #ebdbb2 #fe8019 #1b1a17 #3c352c',
    '#282828 #fb4934 #b8bb26 #fabd2f #83a598 #d3869b #8ec07c #ebdbb2',
    '#928374 #fb4934 #b8bb26 #fabd2f #83a598 #d3869b #8ec07c #fbf1c7'),
  row('crimson', 'Crimson', true, ['#ff3b3b', '#ff9e64'],
    '#0b0606 #140909 #1e0e0e #2a1414 #3a1a1a #281212 #f0d8d8 #8a6a6a #b88f8f #ff3b3b #ff9e64 #ff5555 #7ac46a',
    '#0b0606 #f0d8d8 #ff3b3b #0b0606 #3a1a1a',
    '#1e0e0e #ff3b3b #7ac46a #ffb454 #ff9e64 #ff6188 #e6a0a0 #f0d8d8',
    '#6a4a4a #ff6b6b #9ede8a #ffd080 #ffbf9b #ff8fab #f0c0c0 #fff0f0'),
  row('ocean', 'Ocean', true, ['#00b4d8', '#48cae4'],
    '#071219 #0a1a24 #0f2532 #153140 #1b3a4b #122a38 #d2e5ee #557a8c #7ba2b5 #00b4d8 #48cae4 #ef6f6c #6fd08c',
    '#071219 #c8dde8 #00b4d8 #071219 #1b4356',
    '#0f2532 #ef6f6c #6fd08c #f4d35e #118ab2 #9d84c7 #48cae4 #c8dde8',
    '#3f6274 #ff8f8c #8fe0ac #ffe38a #3aa8d0 #b8a0e0 #7adcf0 #eaf6fb'),
  row('sakura', 'Sakura', true, ['#f7768e', '#e0a3c4'],
    '#16101a #1c1421 #251a2c #302238 #3a2a44 #2a1e32 #ecdff0 #82688f #a98ab8 #f7768e #e0a3c4 #ff5c7a #95d5a5',
    '#16101a #ecdff0 #f7768e #16101a #442e50',
    '#251a2c #ff5c7a #95d5a5 #f0c987 #9d84c7 #f7768e #a8d8e0 #ecdff0',
    '#5c4868 #ff85a0 #b5eac2 #ffdfa5 #b8a0e0 #ff9db2 #c5ecf2 #faf2fc'),
  row('mono', 'Mono', true, ['#c0c0c0', '#7a7a7a'],
    '#0a0a0a #101010 #1a1a1a #242424 #2b2b2b #1e1e1e #dcdcdc #6e6e6e #929292 #c0c0c0 #7a7a7a #e05555 #8fbf8f',
    '#0a0a0a #d4d4d4 #c0c0c0 #0a0a0a #333333',
    '#1a1a1a #e05555 #8fbf8f #d0c080 #9ab0c8 #b8a0b8 #90c0c0 #d4d4d4',
    '#555555 #ff7a7a #aad8aa #e8dca0 #b8cce0 #d0bcd0 #b0dcdc #f5f5f5'),
  row('paper', 'Paper (light)', false, ['#3b6ea5', '#8250df'],
    '#f4f1ea #ece8df #e3ddd0 #dad2c2 #d3cbb9 #ddd6c6 #2b2b2b #8f887a #6b6559 #3b6ea5 #8250df #c0392b #4b8b3b',
    '#faf8f3 #383838 #3b6ea5 #faf8f3 #cfe0f5',
    '#3b3b3b #c0392b #4b8b3b #a8791a #3b6ea5 #8250df #2a8a8a #d8d0c0',
    '#8f887a #d0493b #5b9b4b #b8892a #4b7eb5 #9260ef #3a9a9a #2b2b2b'),
];

export const DEFAULT_THEME_ID = THEMES[0].id;

// The theme with that id, or the default one.
export function findTheme(id: string | null | undefined): Theme {
  return THEMES.find((t) => t.id === id) ?? THEMES[0];
}

export function isThemeId(id: unknown): id is string {
  return typeof id === 'string' && THEMES.some((t) => t.id === id);
}

// The remembered theme id; an unknown id (such as a theme that no longer exists) or storage
// that cannot be read gives the default.
export function loadThemeId(storage: StorageFn = pageStorage): string {
  const id = readStored(THEME_STORAGE_KEY, storage);
  return isThemeId(id) ? id : DEFAULT_THEME_ID;
}

export function saveThemeId(id: string, storage: StorageFn = pageStorage): void {
  // Refused storage: the choice lasts for this page only.
  writeStored(THEME_STORAGE_KEY, id, storage);
}

// Perceived brightness (0..1) of a "#rrggbb" colour; anything else counts as mid-grey, 0.5.
export function colorLuminance(color: string): number {
  const m = /^#?([0-9a-f]{2})([0-9a-f]{2})([0-9a-f]{2})$/i.exec(color.trim());
  if (!m) return 0.5;
  const [r, g, b] = [m[1], m[2], m[3]].map((h) => parseInt(h, 16));
  return (0.299 * r + 0.587 * g + 0.114 * b) / 255;
}

const DARK_WARN = '#e0af68';
const LIGHT_WARN = '#8a5a00';
const FALLBACK_ACCENT = '#7aa2f7';
const DARK_ON_ACCENT = '#0a0d13';
const LIGHT_ON_ACCENT = '#ffffff';

// Text on the accent colour must stay readable: dark on a bright accent, white otherwise.
function onAccent(theme: Theme): string {
  const accent = theme.ui['--accent'] || FALLBACK_ACCENT;
  return theme.ui['--on-accent'] || (colorLuminance(accent) > 0.55 ? DARK_ON_ACCENT : LIGHT_ON_ACCENT);
}

// The colours of what the host draws over the page: a select's list as the page draws its
// options (see styles.css), the pointed-at entry in the accent.
export function popupColors(theme: Theme): PopupColors {
  const { ui } = theme;
  return {
    background: ui['--bg-2'],
    text: ui['--fg'],
    muted: ui['--muted'],
    accent: ui['--accent'] || FALLBACK_ACCENT,
    onAccent: onAccent(theme),
    border: ui['--border'],
  };
}

// What `applyTheme` needs of the root element; the document's root element is one.
export interface ThemeRoot {
  style: { setProperty(name: string, value: string): void };
  setAttribute(name: string, value: string): void;
}

// Sets the document's colour variables and data attributes to the theme, and remembers its
// background so that the next page load paints it before anything mounts.
export function applyTheme(
  theme: Theme,
  root: ThemeRoot = document.documentElement,
  storage: StorageFn = pageStorage,
): void {
  const { ui } = theme;
  for (const [name, value] of Object.entries(ui)) {
    if (value) root.style.setProperty(name, value);
  }
  root.style.setProperty('--warn', ui['--warn'] || (theme.dark ? DARK_WARN : LIGHT_WARN));
  root.style.setProperty('--on-accent', onAccent(theme));
  root.setAttribute('data-theme', theme.id);
  root.setAttribute('data-dark', theme.dark ? 'true' : 'false');
  // Refused storage: the next load paints the style sheet's default background instead.
  if (ui['--bg']) writeStored(STORED_BACKGROUND_KEY, ui['--bg'], storage);
}

// Applies the theme to the document and hands its colours to the host; a host that cannot take
// them keeps its own.
export function showTheme(theme: Theme): void {
  applyTheme(theme);
  setPopupColors(popupColors(theme)).catch(() => {});
}

// Shows the theme stored under `parlowen.theme`, or the default one. The file manager window
// does this at start; the main window shows the store's theme when it mounts.
export function applyStoredTheme(): void {
  showTheme(findTheme(loadThemeId()));
}

// Font stack of a terminal: the chosen font first, then the fallbacks. The CJK faces come
// before the generic family so that Korean, Chinese and Japanese text renders where the chosen
// (bundled) font has no glyphs for it, the chosen language's forms first.
export const DEFAULT_TERMINAL_FONT = 'JetBrains Mono';

export function terminalFontFamily(font: string | null | undefined, locale: Locale = DEFAULT_LOCALE): string {
  return `${font || DEFAULT_TERMINAL_FONT}, Menlo, Consolas, ${terminalCjkFaces(locale)}, monospace`;
}
