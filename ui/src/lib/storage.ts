// Remembered page state in local storage. Storage may be switched off, full or refused (a
// sandboxed view, a private profile), and the accessor itself may throw then: every read and
// write goes through these so that a refusal loses the remembered value and nothing else.

export type StorageFn = () => Pick<Storage, 'getItem' | 'setItem'>;

export const pageStorage: StorageFn = () => localStorage;

// The stored text, or null when there is none or storage cannot be read.
export function readStored(key: string, storage: StorageFn = pageStorage): string | null {
  try {
    return storage().getItem(key);
  } catch {
    return null;
  }
}

// Whether the value was stored; a refusal leaves the in-memory state the only copy.
export function writeStored(key: string, value: string, storage: StorageFn = pageStorage): boolean {
  try {
    storage().setItem(key, value);
    return true;
  } catch {
    return false;
  }
}
