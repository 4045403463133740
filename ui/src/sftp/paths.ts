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
