import { describe, expect, it } from 'vitest';
import {
  allPanes,
  computeLayout,
  leaf,
  newLocalPane,
  newSshPane,
  patchPane,
  removePane,
  splitPane,
  withClampedRatio,
  type LayoutNode,
  type Pane,
  type SplitNode,
} from './tree';

const pane = (id: string): Pane => ({ id, kind: 'local', title: id, status: 'connected' });
const split = (id: string, dir: 'row' | 'col', ratio: number, a: LayoutNode, b: LayoutNode): SplitNode => ({
  type: 'split',
  id,
  dir,
  ratio,
  a,
  b,
});
// a | (b over c)
const tree = () => split('s1', 'row', 0.5, leaf(pane('a')), split('s2', 'col', 0.5, leaf(pane('b')), leaf(pane('c'))));
const ids = (t: LayoutNode | null) => (t ? allPanes(t).map((p) => p.id) : null);

describe('layout tree', () => {
  it('splits a leaf into old-left/new-right at 0.5 and shares the untouched side', () => {
    const t = tree();
    const next = splitPane(t, 'b', pane('d'), 'row', 's3') as SplitNode;
    expect(ids(next)).toEqual(['a', 'b', 'd', 'c']);
    expect(next.a).toBe(t.a);
    expect((next.b as SplitNode).a).toMatchObject({ type: 'split', id: 's3', dir: 'row', ratio: 0.5 });
    expect(splitPane(t, 'missing', pane('d'), 'row', 's3')).toBe(t);
  });

  it.each([
    ['a', ['b', 'c'], 's2'],
    ['b', ['a', 'c'], 's1'],
    ['missing', ['a', 'b', 'c'], 's1'],
  ])('removing %s leaves %j under %s', (id, rest, rootId) => {
    const next = removePane(tree(), id);
    expect(ids(next)).toEqual(rest);
    expect((next as SplitNode).id).toBe(rootId);
  });

  it('removing the only leaf leaves nothing', () => {
    expect(removePane(leaf(pane('a')), 'a')).toBeNull();
  });

  it('patches one pane by copy and keeps its id', () => {
    const t = tree();
    const next = patchPane(t, 'c', { status: 'error', error: 'boom', id: 'other' } as Partial<Pane>);
    expect(allPanes(next)[2]).toMatchObject({ id: 'c', status: 'error', error: 'boom' });
    expect(allPanes(t)[2].status).toBe('connected');
    expect((next as SplitNode).a).toBe(t.a);
  });

  it.each([
    [0.95, 0.9],
    [0.05, 0.1],
    [0.3, 0.3],
  ])('stores ratio %f as %f', (given, stored) => {
    const next = withClampedRatio(tree(), 's2', given) as SplitNode;
    expect((next.b as SplitNode).ratio).toBe(stored);
    expect(next.ratio).toBe(0.5);
  });

  it('makes panes from entries and options', () => {
    const ssh = newSshPane({ id: 'srv', kind: 'ssh', name: '', host: 'h', user: 'u' });
    expect(ssh).toMatchObject({ kind: 'ssh', serverId: 'srv', host: 'h', user: 'u', title: 'h', status: 'connecting' });
    const local = newLocalPane('T', { cwd: '/w', startup: 'make', serverId: 'x' });
    expect(local).toMatchObject({ kind: 'local', title: 'T', launchCwd: '/w', launchStartup: 'make', serverId: 'x' });
    expect(ssh.id).not.toBe(local.id);
  });
});

describe('computeLayout', () => {
  const near = (r: { left: number; top: number; width: number; height: number }) =>
    [r.left, r.top, r.width, r.height].map((v) => Math.round(v * 1e6) / 1e6);

  it('lays out two panes split in a row with a 0.7 % gutter', () => {
    const { panes, dividers } = computeLayout(split('s', 'row', 0.5, leaf(pane('a')), leaf(pane('b'))));
    expect(panes.map((p) => [p.pane.id, near(p.rect)])).toEqual([
      ['a', [0, 0, 49.65, 100]],
      ['b', [50.35, 0, 49.65, 100]],
    ]);
    expect(dividers).toHaveLength(1);
    expect(near(dividers[0].rect)).toEqual([50, 0, 0, 100]);
  });

  it('nests rects, lists dividers innermost first and draws extreme ratios clamped', () => {
    const t = split('s1', 'row', 0.97, leaf(pane('a')), split('s2', 'col', 0.25, leaf(pane('b')), leaf(pane('c'))));
    const { panes, dividers } = computeLayout(t);
    const bLeft = 95 + 0.35;
    const bWidth = 5 - 0.35;
    expect(panes.map((p) => near(p.rect))).toEqual([
      near({ left: 0, top: 0, width: 94.65, height: 100 }),
      near({ left: bLeft, top: 0, width: bWidth, height: 24.65 }),
      near({ left: bLeft, top: 25.35, width: bWidth, height: 74.65 }),
    ]);
    expect(dividers.map((d) => [d.splitId, d.dir, d.ratio])).toEqual([
      ['s2', 'col', 0.25],
      ['s1', 'row', 0.97],
    ]);
    expect(near(dividers[0].rect)).toEqual(near({ left: bLeft, top: 25, width: bWidth, height: 0 }));
    expect(near(dividers[0].container)).toEqual(near({ left: bLeft, top: 0, width: bWidth, height: 100 }));
  });
});
