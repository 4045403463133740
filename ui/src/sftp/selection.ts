// Selecting rows of a pane. The selection is a list of paths in the order they entered it.
// The anchor of Shift ranges is a path, not a position: after a sort change a range still
// runs from the row the person clicked first to the row they click now, as they see them.

export interface Selection {
  selected: string[];
  anchor: string | null;
  // The row that keyboard moves start from (the last row clicked or moved to).
  lead: string | null;
}

export interface Modifiers {
  shift: boolean;
  ctrl: boolean; // Ctrl or Meta
}

export const EMPTY_SELECTION: Selection = { selected: [], anchor: null, lead: null };

function range(rows: readonly string[], from: number, to: number): string[] {
  const [lo, hi] = from <= to ? [from, to] : [to, from];
  return rows.slice(lo, hi + 1);
}

function union(first: readonly string[], more: readonly string[]): string[] {
  const seen = new Set(first);
  const out = [...first];
  for (const p of more) {
    if (!seen.has(p)) {
      seen.add(p);
      out.push(p);
    }
  }
  return out;
}

// `rows` are the pane's paths in the order shown.
export function clickSelect(rows: readonly string[], sel: Selection, clicked: string, mods: Modifiers): Selection {
  const at = rows.indexOf(clicked);
  if (at < 0) return sel;
  const anchorAt = sel.anchor === null ? -1 : rows.indexOf(sel.anchor);
  if (mods.shift && anchorAt >= 0) {
    const span = range(rows, anchorAt, at);
    return { selected: mods.ctrl ? union(sel.selected, span) : span, anchor: sel.anchor, lead: clicked };
  }
  if (mods.ctrl) {
    const selected = sel.selected.includes(clicked)
      ? sel.selected.filter((p) => p !== clicked)
      : [...sel.selected, clicked];
    return { selected, anchor: clicked, lead: clicked };
  }
  return { selected: [clicked], anchor: clicked, lead: clicked };
}

// Arrow keys, Home and End: the row `delta` away from the lead (or the first or last row), on
// its own or, with Shift, as the range from the anchor.
export function moveSelect(rows: readonly string[], sel: Selection, to: 'prev' | 'next' | 'first' | 'last', shift: boolean): Selection {
  if (rows.length === 0) return sel;
  const leadAt = sel.lead === null ? -1 : rows.indexOf(sel.lead);
  let at: number;
  if (to === 'first') at = 0;
  else if (to === 'last') at = rows.length - 1;
  else if (leadAt < 0) at = to === 'next' ? 0 : rows.length - 1;
  else at = Math.min(rows.length - 1, Math.max(0, leadAt + (to === 'next' ? 1 : -1)));
  const target = rows[at];
  const anchorAt = sel.anchor === null ? -1 : rows.indexOf(sel.anchor);
  if (shift && anchorAt >= 0) return { selected: range(rows, anchorAt, at), anchor: sel.anchor, lead: target };
  return { selected: [target], anchor: target, lead: target };
}

export function selectAll(rows: readonly string[], sel: Selection): Selection {
  return { selected: [...rows], anchor: sel.anchor, lead: sel.lead };
}
