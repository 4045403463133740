// Languages and translations of the page. Every visible text is looked up by key with
// `translate` (components use the hook `useTranslate` beside the store, which binds the
// store's language).
export { DEFAULT_LOCALE, LANGUAGES, LOCALE_STORAGE_KEY, isLocale, loadLocale, saveLocale, type Locale } from './locale';
export { TRANSLATIONS, translate, translateWith, type TranslateFn, type TranslateValues } from './translate';
export { PAGE_LANG, applyPageLanguage, monoFontStack, uiFontStack } from './pageLanguage';
export type { Dictionary, TranslationKey } from './ko';
