import { describe, expect, it } from 'vitest';
import { EMPTY_SELECTION, clickSelect, moveSelect, selectAll, type Selection } from './selection';

const rows = ['a', 'b', 'c', 'd', 'e'];
const plain = { shift: false, ctrl: false };
const shift = { shift: true, ctrl: false };
const ctrl = { shift: false, ctrl: true };
const both = { shift: true, ctrl: true };

describe('clicks', () => {
  it('selects one row, toggles with Ctrl, and spans from the anchor with Shift', () => {
    let s: Selection = clickSelect(rows, EMPTY_SELECTION, 'b', plain);
    expect(s).toEqual({ selected: ['b'], anchor: 'b', lead: 'b' });
    s = clickSelect(rows, s, 'd', shift);
    expect(s.selected).toEqual(['b', 'c', 'd']);
    expect(s.anchor).toBe('b');
    // Shift upwards from the same anchor replaces the range.
    expect(clickSelect(rows, s, 'a', shift).selected).toEqual(['a', 'b']);
    s = clickSelect(rows, s, 'c', ctrl);
    expect(s).toEqual({ selected: ['b', 'd'], anchor: 'c', lead: 'c' });
    s = clickSelect(rows, s, 'e', ctrl);
    expect(s.selected).toEqual(['b', 'd', 'e']);
    // Ctrl+Shift adds the range to what is selected.
    expect(clickSelect(rows, { ...s, anchor: 'a' }, 'b', both).selected).toEqual(['b', 'd', 'e', 'a']);
  });

  it('treats Shift without an anchor as a plain click', () => {
    expect(clickSelect(rows, EMPTY_SELECTION, 'c', shift)).toEqual({ selected: ['c'], anchor: 'c', lead: 'c' });
  });

  it('keeps the anchor on its row when the order changes', () => {
    const s = clickSelect(rows, EMPTY_SELECTION, 'b', plain);
    // Sorted the other way round: b is now fourth. The range runs from b to the row clicked,
    // as shown, not from whatever row now stands where b stood.
    const reversed = [...rows].reverse();
    expect(clickSelect(reversed, s, 'a', shift).selected).toEqual(['b', 'a']);
    expect(clickSelect(reversed, s, 'd', shift).selected).toEqual(['d', 'c', 'b']);
  });
});

describe('keys', () => {
  it('moves and extends from the lead, stops at the ends, and selects all rows', () => {
    let s = moveSelect(rows, EMPTY_SELECTION, 'next', false);
    expect(s.selected).toEqual(['a']);
    s = moveSelect(rows, s, 'next', true);
    s = moveSelect(rows, s, 'next', true);
    expect(s).toEqual({ selected: ['a', 'b', 'c'], anchor: 'a', lead: 'c' });
    expect(moveSelect(rows, s, 'last', false).selected).toEqual(['e']);
    expect(moveSelect(rows, moveSelect(rows, s, 'first', false), 'prev', false).selected).toEqual(['a']);
    expect(selectAll(rows, s).selected).toEqual(rows);
  });
});
