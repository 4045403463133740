import { describe, expect, it } from 'vitest';
import { LANGUAGES, loadLocale, saveLocale } from './locale';
import { TRANSLATIONS, translate, translateWith } from './translate';

const ko = TRANSLATIONS.ko;
const KO_KEYS = Object.keys(ko);
const others = (['en', 'zh', 'ja'] as const).map((id) => [id, TRANSLATIONS[id]] as const);
const all = [['ko', ko] as const, ...others];

const placeholders = (text: string) => [...new Set(text.match(/\{[A-Za-z]+\}/g) ?? [])].sort();

// Keys per area, as the page's texts are grouped.
const AREA_SIZES: Record<string, number> = {
  settings: 80, sftp: 58, server: 56, manual: 33, preset: 24, sidebar: 26, palette: 21, term: 17,
  sc: 15, transfer: 16, tab: 13, paste: 13, folder: 10, snippet: 11, drop: 7, common: 6, status: 5,
  agent: 5, usage: 5, connect: 4, welcome: 4, menu: 4, hostkey: 4, ssh: 4, pane: 3, app: 2,
  notify: 2, about: 2, broadcast: 1, password: 1, approve: 1,
};

describe('translation tables', () => {
  it('hold the 453 keys of the 31 areas', () => {
    expect(KO_KEYS).toHaveLength(453);
    for (const key of KO_KEYS) expect(key).toMatch(/^[a-z]+\.[a-z][A-Za-z0-9]*$/);
    const sizes: Record<string, number> = {};
    for (const key of KO_KEYS) sizes[key.split('.')[0]] = (sizes[key.split('.')[0]] ?? 0) + 1;
    expect(sizes).toEqual(AREA_SIZES);
    expect([KO_KEYS[0], KO_KEYS[452]]).toEqual(['common.settings', 'term.jumpAlwaysSave']);
  });

  it.each(others)('%s has the Korean keys in the same order', (_id, dict) => {
    expect(Object.keys(dict)).toEqual(KO_KEYS);
  });

  it('has one language table per language, in the order of the choice', () => {
    expect(LANGUAGES.map((l) => l.id)).toEqual(['ko', 'en', 'zh', 'ja']);
    expect(Object.keys(TRANSLATIONS).sort()).toEqual(['en', 'ja', 'ko', 'zh']);
  });

  it('keeps the placeholders of every key in every language', () => {
    const names = new Set<string>();
    const differing: string[] = [];
    for (const [key, text] of Object.entries(ko)) {
      const expected = placeholders(text);
      expected.forEach((p) => names.add(p));
      for (const [id, dict] of others) {
        if (placeholders(dict[key as keyof typeof dict]).join() !== expected.join()) differing.push(`${id} ${key}`);
      }
    }
    expect(differing).toEqual([]);
    expect([...names].sort()).toEqual(
      ['added', 'cache', 'err', 'fp', 'host', 'input', 'key', 'keys', 'local', 'msgs', 'n', 'name', 'output', 'remote', 'secrets', 'servers', 'skipped', 'target', 'updated']
        .map((n) => `{${n}}`)
        .sort(),
    );
  });

  it.each(all)('%s: texts are non-empty, braces only form placeholders, line breaks only where meant', (_id, dict) => {
    const multiline = Object.entries(dict).filter(([, text]) => /[\r\n]/.test(text)).map(([key]) => key);
    expect(multiline).toEqual(['sidebar.empty', 'sidebar.noSessions', 'hostkey.confirm']);
    const bad = Object.entries(dict)
      .filter(([, text]) => text.trim() === '' || /[{}]/.test(text.replace(/\{[A-Za-z]+\}/g, '')))
      .map(([key]) => key);
    expect(bad).toEqual([]);
  });

  it.each(all)('%s names the Linux counterparts, not Windows parts', (_id, dict) => {
    const windows = /Recycle Bin|Explorer|PowerShell|탐색기|资源管理器|エクスプローラー/;
    expect(Object.entries(dict).filter(([, text]) => windows.test(text))).toEqual([]);
  });
});

// Translation keys that the page's code names literally: t('…'), translate(locale, '…') and
// properties such as labelKey: '…'. Keys built at run time (`status.${s}`) are not seen here.
function keysUsedIn(source: string): string[] {
  const found: string[] = [];
  const patterns = [
    /\bt\(\s*(['"])([^'"\n]+)\1/g,
    /\btranslate\(\s*(?:[^,()]|\([^()]*\))+?,\s*(['"])([^'"\n]+)\1/g,
    /\b\w+Key\s*[:=]\s*\{?\s*(['"])([a-z]+\.[A-Za-z0-9]+)\1/g,
  ];
  for (const re of patterns) for (const m of source.matchAll(re)) found.push(m[2]);
  return found.filter((k) => !k.startsWith('parlowen.'));
}

const sources = import.meta.glob<string>(
  ['../**/*.ts', '../**/*.tsx', '!../**/*.test.ts', '!../**/*.test.tsx', '!./**'],
  { query: '?raw', import: 'default', eager: true },
);

describe('keys used by the page', () => {
  it('are found by the scan', () => {
    const sample = `
      t('tab.close'); t("common.cancel", { n: 2 }); t(\`status.\${s}\`);
      translate(locale, 'sftp.items', { n }); translate(get().locale, "paste.failed");
      const item = { labelKey: 'sc.palette', storageKey: 'parlowen.tabs' };
      <Button titleKey="menu.copy" />; el.style.transform = \`translate(\${x}px, 0)\`;`;
    expect(keysUsedIn(sample)).toEqual(['tab.close', 'common.cancel', 'sftp.items', 'paste.failed', 'sc.palette', 'menu.copy']);
  });

  it('all exist in the Korean table', () => {
    expect(Object.keys(sources).length).toBeGreaterThan(5);
    const missing = Object.entries(sources).flatMap(([file, text]) =>
      keysUsedIn(text)
        .filter((key) => !Object.prototype.hasOwnProperty.call(ko, key))
        .map((key) => `${file}: ${key}`),
    );
    expect(missing).toEqual([]);
  });
});

describe('translate', () => {
  it.each([
    ['a value', 'en', 'sftp.items', { n: 3 }, '3 items'],
    ['no values', 'en', 'sftp.items', undefined, '{n} items'],
    ['a missing value', 'en', 'sftp.items', {}, '{n} items'],
    ['an undefined value', 'en', 'sftp.items', { n: undefined }, '{n} items'],
    ['a value without placeholder', 'en', 'sftp.items', { x: 1, n: 0 }, '0 items'],
    ['values in any order', 'en', 'transfer.exported', { keys: 0, secrets: 1, servers: 2 }, 'Exported — 2 servers, 1 passwords, 0 key files'],
    ['pattern characters, literally', 'en', 'sftp.error', { err: "a $& b $1 $' c" }, "error: a $& b $1 $' c"],
    ['every occurrence', 'ko', 'x.{n}{n}', { n: 7 }, 'x.77'],
    ['a value holding a later placeholder', 'en', 'palette.connect', { name: '{n}', n: 5 }, 'Connect: 5'],
    ['the dollar sign before a placeholder', 'en', 'usage.split', { local: '1.25', remote: '0.50' }, 'local $1.25 · remote $0.50'],
    ['an unknown key', 'en', 'no.such', undefined, 'no.such'],
    ['a key named like an object member', 'en', 'constructor', undefined, 'constructor'],
    ['an unknown language', 'fr', 'common.cancel', undefined, '취소'],
    ['a language named like an object member', 'toString', 'common.cancel', undefined, '취소'],
  ] as const)('%s', (_case, locale, key, values, expected) => {
    expect(translate(locale, key, values)).toBe(expected);
  });

  it('falls back to Korean, then to the key', () => {
    const tables = { ko: { 'a.both': '가', 'a.koOnly': '나' }, en: { 'a.both': 'A' } };
    expect(
      ['a.both', 'a.koOnly', 'a.none'].map((key) => translateWith(tables, 'en', key)),
    ).toEqual(['A', '나', 'a.none']);
  });
});

describe('remembered language', () => {
  const storage = (value: string | null, log: string[] = []) => () =>
    ({ getItem: () => value, setItem: (k: string, v: string) => log.push(`${k}=${v}`) }) as unknown as Storage;
  const broken = () => {
    throw new Error('SecurityError');
  };

  it.each([
    ['ja', 'ja'],
    ['en', 'en'],
    ['fr', 'ko'],
    ['', 'ko'],
    [null, 'ko'],
  ] as const)('stored %j reads as %s', (stored, expected) => {
    expect(loadLocale(storage(stored))).toBe(expected);
  });

  it('reads Korean and ignores the write when storage fails', () => {
    expect(loadLocale(broken)).toBe('ko');
    expect(() => saveLocale('en', broken)).not.toThrow();
    const log: string[] = [];
    saveLocale('zh', storage(null, log));
    expect(log).toEqual(['parlowen.locale=zh']);
  });
});
