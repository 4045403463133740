// Path and display rules of the file manager: joining and climbing local and remote paths,
// the names a server may send, sizes and times as the lists show them, and the list order.

import type { DirEntry } from '../model/files';

export type { DirEntry };

export type SortKey = 'name' | 'size' | 'mtime';
export interface SortSpec {
  key: SortKey;
  asc: boolean;
}

export const DEFAULT_SORT: SortSpec = { key: 'name', asc: true };

// ---- Remote paths (always "/") ------------------------------------------------------------

export function remoteJoin(dir: string, name: string): string {
  return dir.endsWith('/') ? dir + name : `${dir}/${name}`;
}

export function remoteParent(path: string): string {
  if (path === '/' || path === '') return '/';
  const trimmed = path.replace(/\/+$/, '');
  const slash = trimmed.lastIndexOf('/');
  return slash <= 0 ? '/' : trimmed.slice(0, slash);
}

// A name the server sent that can be joined into a local path without leaving the folder it
// was meant for. Other names are still listed, but never downloaded.
export function isPlainRemoteName(name: string): boolean {
  return name !== '' && name !== '.' && name !== '..' && !name.includes('/') && !name.includes('\0');
}

// ---- Local paths --------------------------------------------------------------------------
// A path that begins with "/" is a POSIX path, where "\" is an ordinary character of a name;
// only drive paths ("C:\…") and other non-POSIX forms take "\" as a separator.

const DRIVE = /^[A-Za-z]:/;
const isPosix = (path: string): boolean => path.startsWith('/');
const separators = (path: string): RegExp => (isPosix(path) ? /\/+$/ : /[\\/]+$/);
const lastSeparator = (path: string): number =>
  isPosix(path) ? path.lastIndexOf('/') : Math.max(path.lastIndexOf('/'), path.lastIndexOf('\\'));

export function localJoin(dir: string, name: string): string {
  const sep = !isPosix(dir) && (dir.includes('\\') || DRIVE.test(dir)) ? '\\' : '/';
  if (dir.endsWith('/') || (sep === '\\' && dir.endsWith('\\'))) return dir + name;
  return dir + sep + name;
}

export function localParent(path: string): string {
  const trimmed = path.replace(separators(path), '');
  const driveRoot = (p: string): string => (/^[A-Za-z]:$/.test(p) ? `${p}\\` : p);
  if (/^[A-Za-z]:$/.test(trimmed)) return driveRoot(trimmed);
  const at = lastSeparator(trimmed);
  const parent = at < 0 ? trimmed : driveRoot(trimmed.slice(0, at));
  return parent === '' ? '/' : parent;
}

export function isLocalRoot(path: string): boolean {
  if (/^\/+$/.test(path)) return true;
  return /^[A-Za-z]:[\\/]*$/.test(path);
}

export function baseName(path: string): string {
  const trimmed = path.replace(separators(path), '');
  const segment = trimmed.slice(lastSeparator(trimmed) + 1);
  return segment === '' ? path : segment;
}

// ---- Exact names ---------------------------------------------------------------------------
// A name or path whose bytes are not UTF-8 travels as text (with U+FFFD for those bytes) and its
// raw form (the bytes in standard base64); one that is UTF-8 as its text alone.

export interface PathRef {
  text: string;
  raw?: string;
}

// The identity of a row in its pane: its path, or for a path that is not UTF-8 its raw form
// (marked by a NUL, which no path holds), so that two rows that read alike stay two rows.
export const entryKey = (e: DirEntry): string => (e.pathRaw === undefined ? e.path : `\0${e.pathRaw}`);
// The same for its name, where rows of the two panes are matched by name.
export const nameKey = (e: DirEntry): string => (e.nameRaw === undefined ? e.name : `\0${e.nameRaw}`);
export const pathOf = (e: DirEntry): PathRef => ({ text: e.path, raw: e.pathRaw });
export const nameOf = (e: DirEntry): PathRef => ({ text: e.name, raw: e.nameRaw });

// Bytes as a "binary" string (one character per byte): the path rules above read only ASCII
// separators, so they apply to it unchanged.
const encoder = new TextEncoder();
function binaryOf(ref: PathRef): string {
  if (ref.raw !== undefined) return atob(ref.raw);
  let out = '';
  for (const b of encoder.encode(ref.text)) out += String.fromCharCode(b);
  return out;
}
function refOfBinary(binary: string): PathRef {
  const bytes = Uint8Array.from(binary, (c) => c.charCodeAt(0));
  try {
    return { text: new TextDecoder('utf-8', { fatal: true, ignoreBOM: true }).decode(bytes) };
  } catch {
    return { text: new TextDecoder('utf-8', { ignoreBOM: true }).decode(bytes), raw: btoa(binary) };
  }
}

// A join or parent rule of this file applied to exact paths.
export function joinRef(dir: PathRef, name: PathRef, join: (dir: string, name: string) => string): PathRef {
  if (dir.raw === undefined && name.raw === undefined) return { text: join(dir.text, name.text) };
  return refOfBinary(join(binaryOf(dir), binaryOf(name)));
}
export function parentRef(path: PathRef, parent: (path: string) => string): PathRef {
  if (path.raw === undefined) return { text: parent(path.text) };
  return refOfBinary(parent(binaryOf(path)));
}

// ---- Display ------------------------------------------------------------------------------

const KB = 1024;

export function formatSize(bytes: number): string {
  if (bytes < KB) return `${bytes} B`;
  if (bytes < KB * KB) return `${(bytes / KB).toFixed(1)} KB`;
  if (bytes < KB * KB * KB) return `${(bytes / (KB * KB)).toFixed(1)} MB`;
  return `${(bytes / (KB * KB * KB)).toFixed(1)} GB`;
}

export function formatMtime(seconds: number): string {
  if (seconds === 0) return '';
  const d = new Date(seconds * 1000);
  const two = (n: number): string => String(n).padStart(2, '0');
  return `${d.getFullYear()}-${two(d.getMonth() + 1)}-${two(d.getDate())} ${two(d.getHours())}:${two(d.getMinutes())}`;
}

// One collator for every sort: building one per comparison would dominate a large folder.
const collator = new Intl.Collator(undefined, { sensitivity: 'base' });

export function sortEntries(list: readonly DirEntry[], sort: SortSpec): DirEntry[] {
  const dir = sort.asc ? 1 : -1;
  const byName = (a: DirEntry, b: DirEntry): number => collator.compare(a.name, b.name);
  const compare = (a: DirEntry, b: DirEntry): number => {
    if (a.isDir !== b.isDir) return a.isDir ? -1 : 1;
    if (sort.key === 'name') return dir * byName(a, b);
    const diff = sort.key === 'size' ? a.size - b.size : a.mtime - b.mtime;
    return diff !== 0 ? dir * Math.sign(diff) : byName(a, b);
  };
  return [...list].sort(compare);
}

// A click on a column head: the same key flips the direction; another key starts ascending
// for names and descending (largest, newest first) for sizes and times.
export function nextSort(current: SortSpec, key: SortKey): SortSpec {
  if (current.key === key) return { key, asc: !current.asc };
  return { key, asc: key === 'name' };
}
