import { describe, expect, it } from 'vitest';
import { paintStoredBackground, sftpServerId } from './pageStart';

describe('page entry', () => {
  it.each([
    ['', null],
    ['?sftp=', null],
    ['?sftp=srv-1', 'srv-1'],
    ['?token=t&sftp=a%20b', 'a b'],
  ])('query %j mounts the file manager for %j', (search, id) => {
    expect(sftpServerId(search)).toBe(id);
  });

  const root = () => ({ style: { background: '#090b11' } }) as unknown as HTMLElement;
  const storage = (value: string | null) => () => ({ getItem: () => value }) as unknown as Storage;

  it.each([
    ['a stored background', storage('#f4f1ea'), '#f4f1ea'],
    ['an empty value', storage(''), '#090b11'],
    ['no value', storage(null), '#090b11'],
    [
      'storage that throws',
      () => {
        throw new Error('SecurityError');
      },
      '#090b11',
    ],
  ])('paints %s', (_name, store, expected) => {
    const el = root();
    paintStoredBackground(el, store);
    expect(el.style.background).toBe(expected);
  });
});
