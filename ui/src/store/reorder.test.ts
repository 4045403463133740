import { describe, expect, it } from 'vitest';
import { reorder } from './reorder';

describe('reorder rule', () => {
  const list = ['a', 'b', 'c', 'd'];
  it.each([
    ['a', 'c', false, ['b', 'a', 'c', 'd']],
    ['a', 'c', true, ['b', 'c', 'a', 'd']],
    ['d', 'a', false, ['d', 'a', 'b', 'c']],
    ['c', 'b', true, list], // already behind it
    ['a', 'b', false, list], // already in front of it
    ['a', 'a', true, list],
    ['x', 'a', true, list],
    ['a', 'x', true, list],
  ])('%s to %s (after %s) gives %j', (moved, target, after, expected) => {
    const next = reorder(list, (s) => s, moved, target, after);
    expect(next).toEqual(expected);
    if (expected === list) expect(next).toBe(list); // unchanged order: the same list, no new state
  });
});
