import { describe, expect, it } from 'vitest';
import { dragColumnWidth, loadCols, loadSplit, saveCols, saveSplit, splitAt, SFTP_COLS_KEY, SFTP_SPLIT_KEY } from './prefs';

function memory(init: Record<string, string> = {}) {
  const data = new Map(Object.entries(init));
  const storage = { getItem: (k: string) => data.get(k) ?? null, setItem: (k: string, v: string) => void data.set(k, v) };
  return { data, storage: () => storage };
}

describe('stored layout', () => {
  it.each([
    [undefined, 50],
    ['40', 40],
    ['25', 25],
    ['75', 75],
    ['62.5', 62.5],
    ['80', 50],
    ['24.9', 50],
    ['wide', 50],
    ['', 50],
    ['  ', 50],
    ['NaN', 50],
  ])('split %j starts at %d', (stored, want) => {
    const { storage } = memory(stored === undefined ? {} : { [SFTP_SPLIT_KEY]: stored });
    expect(loadSplit(storage)).toBe(want);
  });

  it.each([
    [undefined, { size: 64, mtime: 112 }],
    ['{"size":80,"mtime":150}', { size: 80, mtime: 150 }],
    ['{"size":-500,"mtime":99999}', { size: 48, mtime: 240 }],
    ['{"size":80}', { size: 64, mtime: 112 }],
    ['{"size":80,"mtime":"150"}', { size: 64, mtime: 112 }],
    ['[80,150]', { size: 64, mtime: 112 }],
    ['not json', { size: 64, mtime: 112 }],
    ['null', { size: 64, mtime: 112 }],
  ])('columns %j start at %j', (stored, want) => {
    const { storage } = memory(stored === undefined ? {} : { [SFTP_COLS_KEY]: stored });
    expect(loadCols(storage)).toEqual(want);
  });

  it('stores what it reads back, and a storage that throws changes nothing', () => {
    const { data, storage } = memory();
    saveSplit(storage, 33.3);
    saveCols(storage, { size: 70, mtime: 200 });
    expect([data.get(SFTP_SPLIT_KEY), loadSplit(storage)]).toEqual(['33.3', 33.3]);
    expect(loadCols(storage)).toEqual({ size: 70, mtime: 200 });
    const broken = () => ({
      getItem: () => {
        throw new Error('denied');
      },
      setItem: () => {
        throw new Error('denied');
      },
    });
    expect(loadSplit(broken)).toBe(50);
    expect(() => saveSplit(broken, 40)).not.toThrow();
  });
});

describe('dragging', () => {
  it('widens a column when its grip moves left, within 48..240', () => {
    expect(dragColumnWidth(64, 500, 480)).toBe(84);
    expect(dragColumnWidth(64, 500, 520)).toBe(48);
    expect(dragColumnWidth(200, 500, 300)).toBe(240);
  });

  it('puts the divider at the pointer, one decimal, within 25..75', () => {
    expect(splitAt(433, 100, 1000)).toBe(33.3);
    expect(splitAt(100, 100, 1000)).toBe(25);
    expect(splitAt(1100, 100, 1000)).toBe(75);
  });
});
