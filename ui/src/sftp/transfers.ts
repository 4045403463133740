// What the window makes of the back end's transfer events: the transfer log (one row per file,
// running, then done or failed) and the speed estimate shown beside the progress.

export type Direction = 'up' | 'down';

export interface SftpProgress {
  id: string;
  name: string;
  dir: Direction;
  done: number;
  total: number;
  index: number;
  count: number;
}

export interface SftpFileDone {
  id: string;
  name: string;
  dir: Direction;
  size: number;
  ok: boolean;
  error: string | null;
  // Where a download went that could not keep the server's name (its bytes are not UTF-8).
  savedAs?: string;
}

export interface TransferLogRow {
  seq: number;
  name: string;
  dir: Direction;
  done: number;
  total: number;
  status: 'run' | 'ok' | 'err';
  error?: string;
  savedAs?: string;
}

export interface TransferLog {
  rows: TransferLogRow[];
  seq: number; // the next row's number
}

export const LOG_LIMIT = 300;
export const EMPTY_LOG: TransferLog = { rows: [], seq: 0 };

function append(log: TransferLog, row: Omit<TransferLogRow, 'seq'>): TransferLog {
  const rows = [...log.rows, { ...row, seq: log.seq }];
  if (rows.length > LOG_LIMIT) rows.splice(0, rows.length - LOG_LIMIT);
  return { rows, seq: log.seq + 1 };
}

export function logProgress(log: TransferLog, p: SftpProgress): TransferLog {
  const last = log.rows[log.rows.length - 1];
  if (last && last.status === 'run' && last.name === p.name && last.dir === p.dir) {
    const rows = log.rows.slice();
    rows[rows.length - 1] = { ...last, done: p.done, total: p.total };
    return { rows, seq: log.seq };
  }
  return append(log, { name: p.name, dir: p.dir, done: p.done, total: p.total, status: 'run' });
}

export function logFileDone(log: TransferLog, d: SftpFileDone): TransferLog {
  const error = d.ok || !d.error ? undefined : d.error;
  for (let i = log.rows.length - 1; i >= 0; i--) {
    const row = log.rows[i];
    if (row.status !== 'run' || row.name !== d.name || row.dir !== d.dir) continue;
    const total = row.total === 0 ? d.size : row.total;
    const finished: TransferLogRow = d.ok
      ? {
          seq: row.seq, name: row.name, dir: row.dir, done: Math.max(row.done, total), total, status: 'ok',
          ...(d.savedAs !== undefined ? { savedAs: d.savedAs } : {}),
        }
      : { seq: row.seq, name: row.name, dir: row.dir, done: row.done, total, status: 'err', ...(error ? { error } : {}) };
    const rows = log.rows.slice();
    rows[i] = finished;
    return { rows, seq: log.seq };
  }
  return append(log, {
    name: d.name,
    dir: d.dir,
    done: d.ok ? d.size : 0,
    total: d.size,
    status: d.ok ? 'ok' : 'err',
    ...(error ? { error } : {}),
    ...(d.ok && d.savedAs !== undefined ? { savedAs: d.savedAs } : {}),
  });
}

// ---- Speed --------------------------------------------------------------------------------

export interface SpeedState {
  bytesPerSec: number;
  base: { at: number; done: number; name: string } | null;
}

export const NO_SPEED: SpeedState = { bytesPerSec: 0, base: null };

// Shorter intervals say more about event timing than about the line.
export const SPEED_MIN_INTERVAL_MS = 250;
const SMOOTHING = 0.3;

export function nextSpeed(s: SpeedState, p: SftpProgress, now: number): SpeedState {
  const fresh = { at: now, done: p.done, name: p.name };
  if (!s.base || s.base.name !== p.name || p.done < s.base.done) return { bytesPerSec: s.bytesPerSec, base: fresh };
  const elapsed = now - s.base.at;
  if (elapsed <= SPEED_MIN_INTERVAL_MS) return s;
  const rate = ((p.done - s.base.done) * 1000) / elapsed;
  const bytesPerSec = s.bytesPerSec === 0 ? rate : (1 - SMOOTHING) * s.bytesPerSec + SMOOTHING * rate;
  return { bytesPerSec, base: fresh };
}

// The percentage of the progress bar and of a running log row.
export function percent(done: number, total: number): number {
  return total > 0 ? Math.min(100, Math.round((done / total) * 100)) : 0;
}

// The payloads as they come off the bridge; anything else is not ours.
export function asProgress(v: unknown): SftpProgress | null {
  if (typeof v !== 'object' || v === null) return null;
  const p = v as Record<string, unknown>;
  if (typeof p.id !== 'string' || typeof p.name !== 'string' || (p.dir !== 'up' && p.dir !== 'down')) return null;
  const num = (x: unknown): number => (typeof x === 'number' && Number.isFinite(x) ? x : 0);
  return { id: p.id, name: p.name, dir: p.dir, done: num(p.done), total: num(p.total), index: num(p.index), count: num(p.count) };
}

export function asFileDone(v: unknown): SftpFileDone | null {
  if (typeof v !== 'object' || v === null) return null;
  const d = v as Record<string, unknown>;
  if (typeof d.id !== 'string' || typeof d.name !== 'string' || (d.dir !== 'up' && d.dir !== 'down')) return null;
  return {
    id: d.id,
    name: d.name,
    dir: d.dir,
    size: typeof d.size === 'number' ? d.size : 0,
    ok: d.ok === true,
    error: typeof d.error === 'string' ? d.error : null,
    ...(typeof d.savedAs === 'string' ? { savedAs: d.savedAs } : {}),
  };
}
