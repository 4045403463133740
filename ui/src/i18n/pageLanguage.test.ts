import { describe, expect, it } from 'vitest';
import { terminalFontFamily } from '../themes';
import type { Locale } from './locale';
import { applyPageLanguage, type LanguageRoot } from './pageLanguage';

const faces = (stack: string) => stack.split(', ').filter((f) => f.includes('CJK'));

describe('the page language', () => {
  it.each([
    ['ko', 'ko', 'KR'],
    ['en', 'en', 'KR'],
    ['zh', 'zh-Hans', 'SC'],
    ['ja', 'ja', 'JP'],
  ] as const)('%s declares %s and puts the %s faces first', (locale: Locale, tag, region) => {
    const props = new Map<string, string>();
    const root: LanguageRoot = { lang: '', style: { setProperty: (n, v) => void props.set(n, v) } };
    applyPageLanguage(locale, root);
    expect(root.lang).toBe(tag);
    expect(faces(props.get('--ui')!)[0]).toBe(`"Noto Sans CJK ${region}"`);
    expect(faces(props.get('--mono')!)[0]).toBe(`"Noto Sans Mono CJK ${region}"`);
    expect(faces(terminalFontFamily('Fira Code', locale))[0]).toBe(`"Noto Sans Mono CJK ${region}"`);
    // Every region stays in each stack: text of the other scripts still has a face.
    expect(faces(props.get('--ui')!)).toHaveLength(3);
    // The other regions' faces, their system faces included, come after the language's own.
    const ui = props.get('--ui')!;
    const own = ui.indexOf(`"Noto Sans CJK ${region}"`);
    for (const other of ['KR', 'SC', 'JP'].filter((r) => r !== region)) {
      expect(ui.indexOf(`"Noto Sans CJK ${other}"`)).toBeGreaterThan(own);
    }
    if (region !== 'KR') expect(ui.indexOf('"Malgun Gothic"')).toBeGreaterThan(own);
  });
});
