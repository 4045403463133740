import { describe, expect, it } from 'vitest';
import { errorText } from './errorText';
import { readStored, writeStored, type StorageFn } from './storage';

describe('errorText', () => {
  it.each([
    ['a back-end rejection string', 'no such host', 'no such host'],
    ['an Error', new Error('boom'), 'boom'],
    ['a number', 42, '42'],
    ['null', null, 'null'],
  ])('gives the text of %s', (_name, e, text) => {
    expect(errorText(e)).toBe(text);
  });
});

describe('guarded local storage', () => {
  const memory = (): { map: Map<string, string>; storage: StorageFn } => {
    const map = new Map<string, string>();
    return {
      map,
      storage: () => ({ getItem: (k) => map.get(k) ?? null, setItem: (k, v) => void map.set(k, v) }),
    };
  };
  const refusing: Record<string, StorageFn> = {
    'an accessor that throws': () => {
      throw new Error('SecurityError');
    },
    'a storage whose calls throw': () => ({
      getItem: () => {
        throw new Error('denied');
      },
      setItem: () => {
        throw new Error('QuotaExceededError');
      },
    }),
  };

  it('stores and reads back, and reads null for an absent key', () => {
    const { map, storage } = memory();
    expect(writeStored('k', 'v', storage)).toBe(true);
    expect(map.get('k')).toBe('v');
    expect(readStored('k', storage)).toBe('v');
    expect(readStored('other', storage)).toBeNull();
  });

  it.each(Object.entries(refusing))('survives %s: nothing read, the write reported lost', (_name, storage) => {
    expect(readStored('k', storage)).toBeNull();
    expect(writeStored('k', 'v', storage)).toBe(false);
  });
});
