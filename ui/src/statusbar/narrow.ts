// Which items of the status bar's right part stay in a narrow window. The items are named in
// their order; which stand second and third from the end depends on which are present.
export const NARROW = { hideSomeBelowPx: 980, hideCwdBelowPx: 800 } as const;

export function visibleRightItems<T extends string>(present: readonly T[], width: number, hint: T, cwd: T): T[] {
  if (width >= NARROW.hideSomeBelowPx) return [...present];
  const n = present.length;
  const dropped = new Set<T>([hint, ...present.slice(Math.max(0, n - 3), Math.max(0, n - 1))]);
  if (width < NARROW.hideCwdBelowPx) dropped.add(cwd);
  return present.filter((item) => !dropped.has(item));
}
