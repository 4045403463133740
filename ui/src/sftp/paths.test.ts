import { describe, expect, it } from 'vitest';
import {
  baseName,
  formatMtime,
  formatSize,
  isLocalRoot,
  isPlainRemoteName,
  localJoin,
  localParent,
  nextSort,
  remoteJoin,
  remoteParent,
  sortEntries,
  type DirEntry,
} from './paths';

describe('remote paths', () => {
  it.each([
    ['/', 'etc', '/etc'],
    ['/home/u', 'a.txt', '/home/u/a.txt'],
    ['/home/u/', 'a.txt', '/home/u/a.txt'],
    ['', 'a', '/a'],
  ])('remoteJoin(%j, %j) = %j', (dir, name, want) => expect(remoteJoin(dir, name)).toBe(want));

  it.each([
    ['/', '/'],
    ['', '/'],
    ['/home', '/'],
    ['/home/u', '/home'],
    ['/home/u///', '/home'],
    ['relative', '/'],
    ['a/b', 'a'],
  ])('remoteParent(%j) = %j', (path, want) => expect(remoteParent(path)).toBe(want));

  it.each([
    ['a.txt', true],
    ['.hidden', true],
    ['a\\b', true],
    ['', false],
    ['.', false],
    ['..', false],
    ['../evil', false],
    ['a/b', false],
    ['nul\0x', false],
  ])('isPlainRemoteName(%j) = %j', (name, want) => expect(isPlainRemoteName(name)).toBe(want));
});

describe('local paths', () => {
  it.each([
    ['/home/u', 'a', '/home/u/a'],
    ['/', 'etc', '/etc'],
    ['/home/u/', 'a', '/home/u/a'],
    // On a POSIX path "\" belongs to the name.
    ['/home/u/we\\ird', 'a', '/home/u/we\\ird/a'],
    ['C:\\Users', 'a', 'C:\\Users\\a'],
    ['C:\\', 'a', 'C:\\a'],
    ['C:', 'a', 'C:\\a'],
  ])('localJoin(%j, %j) = %j', (dir, name, want) => expect(localJoin(dir, name)).toBe(want));

  it.each([
    ['/home/u', '/home'],
    ['/home', '/'],
    ['/', '/'],
    ['/home/u/', '/home'],
    ['/home/we\\ird', '/home'],
    ['C:\\Users\\u', 'C:\\Users'],
    ['C:\\Users', 'C:\\'],
    ['C:', 'C:\\'],
    ['C:\\', 'C:\\'],
    ['name', 'name'],
  ])('localParent(%j) = %j', (path, want) => expect(localParent(path)).toBe(want));

  it.each([
    ['/', true],
    ['//', true],
    ['C:', true],
    ['c:\\', true],
    ['C:/', true],
    ['/home', false],
    ['C:\\Users', false],
    ['', false],
  ])('isLocalRoot(%j) = %j', (path, want) => expect(isLocalRoot(path)).toBe(want));

  it.each([
    ['/home/u/a.txt', 'a.txt'],
    ['/home/u/dir/', 'dir'],
    ['/home/we\\ird', 'we\\ird'],
    ['C:\\Users\\u\\a.txt', 'a.txt'],
    ['plain', 'plain'],
    ['/', '/'],
  ])('baseName(%j) = %j', (path, want) => expect(baseName(path)).toBe(want));
});

describe('display', () => {
  it.each([
    [0, '0 B'],
    [1023, '1023 B'],
    [1024, '1.0 KB'],
    [1536, '1.5 KB'],
    [1_048_575, '1024.0 KB'],
    [1_048_576, '1.0 MB'],
    [1024 ** 3 * 2.5, '2.5 GB'],
  ])('formatSize(%d) = %j', (bytes, want) => expect(formatSize(bytes)).toBe(want));

  it('formats times in local time and leaves 0 empty', () => {
    expect(formatMtime(0)).toBe('');
    const at = new Date(2024, 0, 5, 7, 3).getTime() / 1000;
    expect(formatMtime(at)).toBe('2024-01-05 07:03');
  });
});

describe('sorting', () => {
  const e = (name: string, isDir: boolean, size = 0, mtime = 0): DirEntry => ({ name, path: `/x/${name}`, isDir, size, mtime });
  const list = [e('b.txt', false, 10, 3), e('Docs', true), e('a.txt', false, 10, 5), e('C.txt', false, 99, 1), e('z', true)];
  const names = (sorted: DirEntry[]) => sorted.map((x) => x.name);

  it.each([
    [{ key: 'name', asc: true }, ['Docs', 'z', 'a.txt', 'b.txt', 'C.txt']],
    [{ key: 'name', asc: false }, ['z', 'Docs', 'C.txt', 'b.txt', 'a.txt']],
    // Folders first whatever the direction; equal sizes fall back to ascending names.
    [{ key: 'size', asc: false }, ['Docs', 'z', 'C.txt', 'a.txt', 'b.txt']],
    [{ key: 'size', asc: true }, ['Docs', 'z', 'a.txt', 'b.txt', 'C.txt']],
    [{ key: 'mtime', asc: false }, ['Docs', 'z', 'a.txt', 'b.txt', 'C.txt']],
  ] as const)('%j', (sort, want) => expect(names(sortEntries(list, sort))).toEqual(want));

  it('leaves the listing itself alone', () => {
    const copy = [...list];
    sortEntries(list, { key: 'size', asc: true });
    expect(list).toEqual(copy);
  });

  it('flips the same key and starts names ascending, sizes and times descending', () => {
    expect(nextSort({ key: 'name', asc: true }, 'name')).toEqual({ key: 'name', asc: false });
    expect(nextSort({ key: 'name', asc: true }, 'size')).toEqual({ key: 'size', asc: false });
    expect(nextSort({ key: 'size', asc: false }, 'mtime')).toEqual({ key: 'mtime', asc: false });
    expect(nextSort({ key: 'mtime', asc: false }, 'name')).toEqual({ key: 'name', asc: true });
  });
});
