// Looking a visible text up by its key: the current language, then Korean, then the key itself.
import { en } from './en';
import { ja } from './ja';
import { ko, type Dictionary } from './ko';
import type { Locale } from './locale';
import { zh } from './zh';

export const TRANSLATIONS: Readonly<Record<Locale, Dictionary>> = { ko, en, zh, ja };

// Placeholder values by name; `{name}` in a text is replaced by the value of `name`.
export type TranslateValues = Readonly<Record<string, string | number | undefined>>;
// A lookup bound to one language, as components and the helpers they call receive it.
export type TranslateFn = (key: string, values?: TranslateValues) => string;

const has = (obj: object, key: string) => Object.prototype.hasOwnProperty.call(obj, key);

function lookup(dict: Readonly<Record<string, string>>, key: string): string | undefined {
  // Own entries only, so that keys such as "constructor" are just unknown keys.
  return has(dict, key) ? dict[key] : undefined;
}

export function translate(locale: string, key: string, values?: TranslateValues): string {
  return translateWith(TRANSLATIONS, locale, key, values);
}

// `translate` over given tables; the Korean table is the fallback of every lookup.
export function translateWith(
  tables: Readonly<Record<string, Readonly<Record<string, string>>>>,
  locale: string,
  key: string,
  values?: TranslateValues,
): string {
  const korean = has(tables, 'ko') ? tables.ko : {};
  const dict = has(tables, locale) ? tables[locale] : korean;
  let text = lookup(dict, key) ?? lookup(korean, key) ?? key;
  if (!values) return text;
  // One value after the other, in the map's order, each inserted literally: split/join
  // gives no meaning to "$&" and the like in a value, as a replacement pattern would.
  for (const [name, value] of Object.entries(values)) {
    if (value === undefined) continue; // no value: the placeholder stays visible
    text = text.split(`{${name}}`).join(String(value));
  }
  return text;
}
