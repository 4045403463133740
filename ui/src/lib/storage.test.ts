import { describe, expect, it } from 'vitest';
import { readStored, writeStored, type StorageFn } from './storage';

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
