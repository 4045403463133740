// Languages and translations of the page. Every visible text is looked up by key with
// `translate` (or the component hook `useTranslate`).
//
// The store imports this folder for the stored language while `useTranslate` imports the
// store: `./locale` must stay the first import here, so that it is evaluated before the store
// whichever of the two modules a page loads first.
export { DEFAULT_LOCALE, LANGUAGES, LOCALE_STORAGE_KEY, isLocale, loadLocale, saveLocale, type Locale } from './locale';
export { TRANSLATIONS, translate, translateWith, type TranslateValues } from './translate';
export { PAGE_LANG, applyPageLanguage, monoFontStack, uiFontStack } from './pageLanguage';
export type { Dictionary, TranslationKey } from './ko';
export { useTranslate, type TranslateFn } from './useTranslate';
