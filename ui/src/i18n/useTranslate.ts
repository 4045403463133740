// The translate function of a component, for the store's current language. It is made anew
// when the language changes, so components that depend on it show their texts again.
import { useMemo } from 'react';
import { useAppStore } from '../store/appStore';
import { translate, type TranslateValues } from './translate';

export type TranslateFn = (key: string, values?: TranslateValues) => string;

export function useTranslate(): TranslateFn {
  const locale = useAppStore((s) => s.locale);
  return useMemo<TranslateFn>(() => (key, values) => translate(locale, key, values), [locale]);
}
