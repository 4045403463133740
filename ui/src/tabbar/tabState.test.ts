import { describe, expect, it } from 'vitest';
import type { AgentState, LayoutNode, Pane, PaneStatus, Tab } from '../layout/tree';
import type { Server } from '../model/records';
import { listDotClass, shownPulses, tabAccentColor, tabDotClass, tabPinKey, tabTooltip } from './tabState';

let n = 0;
const pane = (over: Partial<Pane> = {}): Pane => ({ id: `p${++n}`, kind: 'local', title: 't', status: 'connected', ...over });
const tabOf = (panes: Pane[], activeIndex = 0): Tab => {
  const leaves: LayoutNode[] = panes.map((p) => ({ type: 'pane', pane: p }));
  const layout = leaves.reduce((a, b, i): LayoutNode => ({ type: 'split', id: `s${i}`, dir: 'row', ratio: 0.5, a, b }));
  return { id: `tab-${++n}`, title: 'web', layout, activePaneId: panes[activeIndex].id };
};
const p = (status: PaneStatus, agentState?: AgentState) => pane({ status, agentState });

describe('tab dot', () => {
  it.each([
    ['a working and a waiting pane', [p('connected', 'working'), p('connected', 'waiting')], 'agent-waiting', 'agent-waiting'],
    ['stalled wins, connected or not', [p('connected', 'waiting'), p('closed', 'stalled')], 'agent-stalled', 'agent-stalled'],
    ['an idle connected pane', [p('connected')], 'agent-idle', 'agent-idle'],
    ['no connected pane: the active one', [p('error', 'waiting'), p('closed')], 'error', 'closed'],
    ['a pane still connecting', [p('connecting')], 'connecting', 'closed'],
  ])('%s', (_what, panes, strip, list) => {
    const tab = tabOf(panes);
    expect(tabDotClass(tab)).toBe(strip);
    expect(listDotClass(tab)).toBe(list);
  });
});

describe('pulsing marks', () => {
  it.each([
    ['idle connected tabs', [tabOf([p('connected')]), tabOf([p('connected', 'idle')])], false, []],
    ['closed and failed tabs', [tabOf([p('closed')]), tabOf([p('error')])], false, []],
    ['a tab connecting', [tabOf([p('connecting')])], false, ['connecting']],
    [
      'agents at work, waiting and stalled',
      [tabOf([p('connected', 'working')]), tabOf([p('connected', 'waiting')]), tabOf([p('connected', 'stalled')])],
      false,
      ['working', 'waiting'],
    ],
    ['broadcast', [], true, ['broadcast']],
  ] as const)('%s', (_what, tabs, broadcast, shown) => {
    expect(shownPulses(tabs, broadcast)).toEqual(shown);
  });
});

describe('pin key and accent', () => {
  const servers: Server[] = [
    { id: 'srv-1', kind: 'ssh', name: 'web', color: '#ef4444' },
    { id: 'loc-1', kind: 'local', name: 'site' },
  ];
  it.each([
    ['a local tab', pane(), 'local'],
    ['a tab of a saved local entry', pane({ serverId: 'loc-1' }), 'local'],
    ['a saved server', pane({ kind: 'ssh', serverId: 'srv-1' }), 'srv-1'],
    ['a quick connection', pane({ kind: 'ssh', serverId: 'adhoc-1-h' }), null],
  ])('%s', (_what, first, key) => {
    expect(tabPinKey(tabOf([first, pane({ kind: 'ssh', serverId: 'srv-1' })]), servers)).toBe(key);
  });

  it('takes the accent of the active pane, else of the first pane', () => {
    const a = pane({ kind: 'ssh', serverId: 'srv-1' });
    expect(tabAccentColor(tabOf([pane(), a], 1), servers)).toBe('#ef4444');
    expect(tabAccentColor(tabOf([a, pane()], 1), servers)).toBe('#ef4444');
    expect(tabAccentColor(tabOf([pane({ serverId: 'loc-1' })]), servers)).toBeNull();
  });

  it('names the working folder in the tooltip', () => {
    expect(tabTooltip(tabOf([pane({ cwd: '/srv/app' })]))).toBe('web — /srv/app');
    expect(tabTooltip(tabOf([pane()]))).toBe('web');
  });
});
