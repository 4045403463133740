// The one reorder rule of tabs, groups and entries: the moved item goes in front of the
// target, or behind it. The list itself comes back when nothing would change, so that a drag
// passing over the same neighbour again and again does not produce new state.
export function reorder<T>(list: T[], idOf: (item: T) => string, moved: string, target: string, after: boolean): T[] {
  if (moved === target) return list;
  const from = list.findIndex((item) => idOf(item) === moved);
  if (from < 0 || !list.some((item) => idOf(item) === target)) return list;
  const rest = list.filter((_, i) => i !== from);
  const at = rest.findIndex((item) => idOf(item) === target) + (after ? 1 : 0);
  const next = [...rest.slice(0, at), list[from], ...rest.slice(at)];
  return next.every((item, i) => item === list[i]) ? list : next;
}
