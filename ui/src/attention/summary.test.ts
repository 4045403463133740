import { describe, expect, it } from 'vitest';
import { leaf, type AgentState, type LayoutNode, type Pane, type PaneStatus, type Tab } from '../layout/tree';
import { activeAgentBadge, agentChipCounts, tabAgentSummary, taskbarCount } from './summary';

let n = 0;
const pane = (status: PaneStatus, agentState?: AgentState, sawAgent?: boolean): Pane => ({
  id: `p${++n}`,
  kind: 'local',
  title: 't',
  status,
  agentState,
  sawAgent,
});
const split = (a: Pane, b: Pane): LayoutNode => ({ type: 'split', id: `s${++n}`, dir: 'row', ratio: 0.5, a: leaf(a), b: leaf(b) });
const tab = (layout: LayoutNode): Tab => ({ id: `t${++n}`, title: 't', layout, activePaneId: '' });

describe('attention summaries', () => {
  const tabs = [
    tab(split(pane('connected', 'waiting', true), pane('connected', 'working'))),
    tab(leaf(pane('connected', 'stalled', false))),
    tab(split(pane('closed', 'waiting', true), pane('connected', 'idle', true))),
  ];

  it.each([
    ['agents only (default)', null, 1],
    ['every pane', { notifyAgentsOnly: false }, 2],
    ['notifications off still count', { notifyEnabled: false }, 1],
    ['detection off', { agentDetect: false }, 0],
  ] as const)('taskbar count: %s', (_name, settings, count) => {
    expect(taskbarCount(tabs, settings)).toBe(count);
  });

  it('chip counts connected panes, sawAgent not required, and hides with detection off', () => {
    expect(agentChipCounts(tabs, null)).toEqual({ waiting: 2, working: 1, visible: true });
    expect(agentChipCounts(tabs, { agentDetect: false }).visible).toBe(false);
    expect(agentChipCounts([tab(leaf(pane('connected', 'idle')))], null).visible).toBe(false);
  });

  it.each([
    [['working', 'waiting'], 'waiting'],
    [['waiting', 'stalled'], 'stalled'],
    [['working', undefined], 'working'],
    [[undefined, 'idle'], 'idle'],
  ] as const)('tab dot of %j is %s (all panes count)', (states, summary) => {
    expect(tabAgentSummary(tab(split(pane('closed', states[0]), pane('connected', states[1]))))).toBe(summary);
  });

  it.each([
    [pane('connected', 'waiting'), 'waiting'],
    [pane('connected', 'idle'), null],
    [pane('connected'), null],
    [pane('closed', 'working'), null],
    [undefined, null],
  ])('active badge %#', (p, badge) => {
    expect(activeAgentBadge(p)).toBe(badge);
  });
});
