// The file manager's presentation state that outlives the window: the width of the size and
// modified columns (shared by both panes) and the local pane's share of the width.

import { readStored, writeStored, type StorageFn } from '../lib/storage';

export const SFTP_COLS_KEY = 'parlowen.sftpCols';
export const SFTP_SPLIT_KEY = 'parlowen.sftpSplit';

export interface ColumnWidths {
  size: number;
  mtime: number;
}

export const LAYOUT = {
  defaultCols: { size: 64, mtime: 112 } as ColumnWidths,
  colMin: 48,
  colMax: 240,
  defaultSplit: 50,
  splitMin: 25,
  splitMax: 75,
  // The divider's own width, taken from the local pane.
  dividerPx: 3,
} as const;

export function loadCols(storage: StorageFn): ColumnWidths {
  const text = readStored(SFTP_COLS_KEY, storage);
  try {
    const v = text === null ? null : (JSON.parse(text) as unknown);
    if (typeof v === 'object' && v !== null) {
      const { size, mtime } = v as Record<string, unknown>;
      if (typeof size === 'number' && typeof mtime === 'number' && Number.isFinite(size) && Number.isFinite(mtime)) {
        // Held to the widths a drag can give, as the split is: a column of -500 or 99999 px
        // would hide the names or push the list off the window.
        return { size: clamp(size, LAYOUT.colMin, LAYOUT.colMax), mtime: clamp(mtime, LAYOUT.colMin, LAYOUT.colMax) };
      }
    }
  } catch {
    // not JSON: the defaults
  }
  return { ...LAYOUT.defaultCols };
}

export function saveCols(storage: StorageFn, cols: ColumnWidths): void {
  writeStored(SFTP_COLS_KEY, JSON.stringify({ size: cols.size, mtime: cols.mtime }), storage);
}

export function loadSplit(storage: StorageFn): number {
  const text = readStored(SFTP_SPLIT_KEY, storage);
  // Number('') and Number('  ') are 0, which must not pass for a stored split.
  const n = text === null || text.trim() === '' ? NaN : Number(text);
  return Number.isFinite(n) && n >= LAYOUT.splitMin && n <= LAYOUT.splitMax ? n : LAYOUT.defaultSplit;
}

export function saveSplit(storage: StorageFn, split: number): void {
  writeStored(SFTP_SPLIT_KEY, String(split), storage);
}

const clamp = (v: number, lo: number, hi: number): number => Math.min(hi, Math.max(lo, v));

// The width while a grip is dragged: the grips sit left of their columns, so dragging to the
// left widens the column.
export function dragColumnWidth(startWidth: number, startX: number, x: number): number {
  return clamp(startWidth + startX - x, LAYOUT.colMin, LAYOUT.colMax);
}

// The split for a pointer at `x` over panes that start at `left` and are `width` wide: a
// percentage with one decimal.
export function splitAt(x: number, left: number, width: number): number {
  if (width <= 0) return LAYOUT.defaultSplit;
  const pct = Math.round(((x - left) / width) * 1000) / 10;
  return clamp(pct, LAYOUT.splitMin, LAYOUT.splitMax);
}
