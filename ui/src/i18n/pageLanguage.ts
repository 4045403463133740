// The page's declared language and the font stacks that follow it. Han characters have
// different standard forms in Korean, Chinese and Japanese; the CJK fonts hold all of them and
// pick by the language the page declares (and by which regional face a stack names first), so
// both follow the chosen language. Kept free of other page modules, like ./locale.
import type { Locale } from './locale';

// The page's language tag for each choice: the Chinese texts are written in simplified script.
export const PAGE_LANG: Readonly<Record<Locale, string>> = { ko: 'ko', en: 'en', zh: 'zh-Hans', ja: 'ja' };

type Region = 'KR' | 'SC' | 'JP';

// The language's own forms first. English has no forms of its own and keeps Korean's order,
// Korean being the reference language.
const REGION_ORDER: Readonly<Record<Locale, readonly Region[]>> = {
  ko: ['KR', 'SC', 'JP'],
  en: ['KR', 'SC', 'JP'],
  zh: ['SC', 'JP', 'KR'],
  ja: ['JP', 'SC', 'KR'],
};

// The system faces of each region on Windows and macOS; on Linux the Noto CJK faces that the
// set-up installs stand for them.
const SYSTEM_FACES: Readonly<Record<Region, readonly string[]>> = {
  KR: ['"Malgun Gothic"', '"Apple SD Gothic Neo"'],
  SC: ['"Microsoft YaHei"', '"PingFang SC"'],
  JP: ['"Yu Gothic UI"', '"Hiragino Sans"'],
};

const regions = (locale: Locale): readonly Region[] => REGION_ORDER[locale] ?? REGION_ORDER.ko;
const notoMono = (locale: Locale): string[] => regions(locale).map((r) => `"Noto Sans Mono CJK ${r}"`);

// `--ui`: the interface's text.
export function uiFontStack(locale: Locale): string {
  const cjk = regions(locale).flatMap((r) => [...SYSTEM_FACES[r], `"Noto Sans CJK ${r}"`]);
  return ['"Segoe UI"', ...cjk, '"Helvetica Neue"', 'system-ui', 'sans-serif'].join(', ');
}

// `--mono`: code-like text of the interface (paths, sizes).
export function monoFontStack(locale: Locale): string {
  const system = regions(locale).flatMap((r) => SYSTEM_FACES[r]);
  return ['"JetBrains Mono"', ...notoMono(locale), 'ui-monospace', ...system, 'Consolas', 'monospace'].join(', ');
}

// The CJK faces of a terminal's font stack, after the chosen font and its Latin fallbacks.
export function terminalCjkFaces(locale: Locale): string {
  return notoMono(locale).join(', ');
}

// What `applyPageLanguage` needs of the root element; the document's root element is one.
export interface LanguageRoot {
  lang: string;
  style: { setProperty(name: string, value: string): void };
}

// Declares the language on the page and orders the interface's font stacks for it.
export function applyPageLanguage(locale: Locale, root: LanguageRoot = document.documentElement): void {
  root.lang = PAGE_LANG[locale] ?? PAGE_LANG.ko;
  root.style.setProperty('--ui', uiFontStack(locale));
  root.style.setProperty('--mono', monoFontStack(locale));
}
