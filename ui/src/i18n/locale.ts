// The page's languages and the remembered choice. Kept free of page modules above the shared
// helpers so that the store can read the stored language while it is being created.
import { pageStorage, readStored, writeStored, type StorageFn } from '../lib/storage';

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

// The remembered language; anything else stored, or storage that cannot be read, gives Korean.
export function loadLocale(storage: StorageFn = pageStorage): Locale {
  const value = readStored(LOCALE_STORAGE_KEY, storage);
  return isLocale(value) ? value : DEFAULT_LOCALE;
}

export function saveLocale(locale: Locale, storage: StorageFn = pageStorage): void {
  // Refused storage: the choice lasts for this page only.
  writeStored(LOCALE_STORAGE_KEY, locale, storage);
}
