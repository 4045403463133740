// The page's languages and the remembered choice. Kept free of other page modules so that the
// store can read the stored language while it is being created.

// In the order of the language choice in the settings.
export const LANGUAGES = [
  { id: 'ko', name: '한국어' },
  { id: 'en', name: 'English' },
  { id: 'zh', name: '中文' },
  { id: 'ja', name: '日本語' },
] as const;

export type Locale = (typeof LANGUAGES)[number]['id'];

// Korean is the reference language: the default, and the fallback of every lookup.
export const DEFAULT_LOCALE: Locale = 'ko';
export const LOCALE_STORAGE_KEY = 'parlowen.locale';

export function isLocale(value: unknown): value is Locale {
  return LANGUAGES.some((l) => l.id === value);
}

type StorageFn = () => Storage;
const pageStorage: StorageFn = () => localStorage;

// The remembered language; anything else stored, or storage that cannot be read, gives Korean.
export function loadLocale(storage: StorageFn = pageStorage): Locale {
  try {
    const value = storage().getItem(LOCALE_STORAGE_KEY);
    return isLocale(value) ? value : DEFAULT_LOCALE;
  } catch {
    return DEFAULT_LOCALE;
  }
}

export function saveLocale(locale: Locale, storage: StorageFn = pageStorage): void {
  try {
    storage().setItem(LOCALE_STORAGE_KEY, locale);
  } catch {
    // storage switched off or full: the choice lasts for this page only
  }
}
