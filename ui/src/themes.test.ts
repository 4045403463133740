import { describe, expect, it } from 'vitest';
import {
  applyTheme,
  colorLuminance,
  findTheme,
  loadThemeId,
  popupColors,
  saveThemeId,
  terminalFontFamily,
  THEMES,
  type Theme,
  type ThemeRoot,
} from './themes';

function fakeRoot() {
  const props = new Map<string, string>();
  const attrs = new Map<string, string>();
  const root: ThemeRoot = {
    style: { setProperty: (name, value) => void props.set(name, value) },
    setAttribute: (name, value) => void attrs.set(name, value),
  };
  return { root, props, attrs };
}

function fakeStorage(initial: Record<string, string> = {}) {
  const data = new Map(Object.entries(initial));
  const storage = () =>
    ({ getItem: (k: string) => data.get(k) ?? null, setItem: (k: string, v: string) => void data.set(k, v) }) as unknown as Storage;
  return { storage, data };
}

const broken = (): Storage => {
  throw new Error('QuotaExceededError');
};

describe('theme table', () => {
  it('lists the twelve themes, midnight first, with complete colour sets', () => {
    expect(THEMES.map((t) => t.id)).toEqual([
      'midnight', 'neon', 'matrix', 'dracula', 'arctic', 'solar', 'ember', 'crimson', 'ocean', 'sakura', 'mono', 'paper',
    ]);
    const hex = /^#[0-9a-f]{6}$/;
    for (const t of THEMES) {
      const colors = [...t.swatch, ...Object.values(t.ui), ...Object.values(t.xterm)];
      expect([t.id, colors.length, colors.every((c) => hex.test(c))]).toEqual([t.id, 2 + 13 + 21, true]);
      expect(t.xterm.cursorAccent).toBe(t.xterm.background);
    }
    expect(THEMES.filter((t) => !t.dark).map((t) => t.name)).toEqual(['Paper (light)']);
  });

  it('finds a theme by id, else the default one', () => {
    expect(findTheme('paper').name).toBe('Paper (light)');
    expect(findTheme('tokyo-night').id).toBe('midnight');
    expect(findTheme(null).id).toBe('midnight');
  });

  it.each([
    ['paper', 'paper'],
    ['tokyo-night', 'midnight'],
    ['', 'midnight'],
  ])('stored %j reads as %s', (stored, expected) => {
    expect(loadThemeId(fakeStorage({ 'parlowen.theme': stored }).storage)).toBe(expected);
  });

  it('reads the default and ignores the write when storage fails', () => {
    expect(loadThemeId(fakeStorage().storage)).toBe('midnight');
    expect(loadThemeId(broken)).toBe('midnight');
    expect(() => saveThemeId('neon', broken)).not.toThrow();
    const { storage, data } = fakeStorage();
    saveThemeId('neon', storage);
    expect(data.get('parlowen.theme')).toBe('neon');
  });
});

describe('colorLuminance', () => {
  it.each([
    ['  #FFFFFF  ', 1],
    ['000000', 0],
    ['#fff', 0.5],
    ['red', 0.5],
    ['#12345g', 0.5],
    ['#ff2e97', 0.472],
    ['#39ff14', 0.663],
  ])('%j is %d', (color, expected) => {
    expect(colorLuminance(color)).toBeCloseTo(expected, 3);
  });
});

describe('applyTheme', () => {
  // The derived colours of every theme: the warning colour by darkness, the text on the
  // accent by the accent's brightness.
  it.each([
    ['midnight', '#e0af68', '#0a0d13', 'true'],
    ['neon', '#e0af68', '#ffffff', 'true'],
    ['matrix', '#e0af68', '#0a0d13', 'true'],
    ['dracula', '#e0af68', '#0a0d13', 'true'],
    ['arctic', '#e0af68', '#0a0d13', 'true'],
    ['solar', '#e0af68', '#ffffff', 'true'],
    ['ember', '#e0af68', '#0a0d13', 'true'],
    ['crimson', '#e0af68', '#ffffff', 'true'],
    ['ocean', '#e0af68', '#ffffff', 'true'],
    ['sakura', '#e0af68', '#0a0d13', 'true'],
    ['mono', '#e0af68', '#0a0d13', 'true'],
    ['paper', '#8a5a00', '#ffffff', 'false'],
  ])('%s: --warn %s, --on-accent %s, dark %s', (id, warn, onAccent, dark) => {
    const { root, props, attrs } = fakeRoot();
    const { storage, data } = fakeStorage();
    const theme = findTheme(id);
    applyTheme(theme, root, storage);
    expect(Object.fromEntries(props)).toEqual({ ...theme.ui, '--warn': warn, '--on-accent': onAccent });
    expect(Object.fromEntries(attrs)).toEqual({ 'data-theme': id, 'data-dark': dark });
    expect(data.get('parlowen.bg')).toBe(theme.ui['--bg']);
  });

  it("takes a theme's own warning and on-accent colours, and the fallback accent", () => {
    const base = findTheme('paper');
    const own: Theme = { ...base, id: 'own', ui: { ...base.ui, '--warn': '#111111', '--on-accent': '#222222' } };
    const noAccent: Theme = { ...base, id: 'bare', ui: { ...base.ui, '--accent': '' } };
    const applied = [own, noAccent].map((t) => {
      const { root, props } = fakeRoot();
      applyTheme(t, root, fakeStorage().storage);
      return [props.get('--warn'), props.get('--on-accent')];
    });
    // #7aa2f7 is bright (0.63), so the text on it is dark.
    expect(applied).toEqual([
      ['#111111', '#222222'],
      ['#8a5a00', '#0a0d13'],
    ]);
  });

  it('still themes the page when the background cannot be stored', () => {
    const { root, attrs } = fakeRoot();
    expect(() => applyTheme(findTheme('neon'), root, broken)).not.toThrow();
    expect(attrs.get('data-theme')).toBe('neon');
  });
});

describe('popupColors', () => {
  it("gives the host the theme's list colours, each in the #rrggbb form the host takes", () => {
    expect(popupColors(findTheme('midnight'))).toEqual({
      background: '#0d1119',
      text: '#d5dbe5',
      muted: '#6b7686',
      accent: '#7aa2f7',
      onAccent: '#0a0d13',
      border: '#1e2632',
    });
    expect(popupColors(findTheme('neon')).onAccent).toBe('#ffffff');
    for (const theme of THEMES) {
      for (const value of Object.values(popupColors(theme))) expect(value, theme.id).toMatch(/^#[0-9a-f]{6}$/i);
    }
  });
});

describe('terminalFontFamily', () => {
  it("puts the CJK faces after the chosen font and before the generic family, the language's own first", () => {
    expect(terminalFontFamily('Fira Code')).toBe(
      'Fira Code, Menlo, Consolas, "Noto Sans Mono CJK KR", "Noto Sans Mono CJK SC", "Noto Sans Mono CJK JP", monospace',
    );
    expect(terminalFontFamily('Fira Code', 'ja')).toBe(
      'Fira Code, Menlo, Consolas, "Noto Sans Mono CJK JP", "Noto Sans Mono CJK SC", "Noto Sans Mono CJK KR", monospace',
    );
    expect(terminalFontFamily('', 'zh')).toMatch(/^JetBrains Mono, Menlo, Consolas, "Noto Sans Mono CJK SC", /);
  });
});
