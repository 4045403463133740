// The translate function of a component, for the store's current language. It is made anew
// when the language changes, so components that depend on it show their texts again.
import { useMemo } from 'react';
import { translate, type TranslateFn } from '../i18n/translate';
import { useAppStore } from './appStore';

export function useTranslate(): TranslateFn {
  const locale = useAppStore((s) => s.locale);
  return useMemo<TranslateFn>(() => (key, values) => translate(locale, key, values), [locale]);
}
