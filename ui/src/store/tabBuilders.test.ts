import { describe, expect, it } from 'vitest';
import { allPanes, firstPane, type Tab } from '../layout/tree';
import type { Server } from '../model/records';
import type { SavedTab } from './savedTabs';
import { localServerTab, pinnedTab, restoreSaved, sshTab } from './tabBuilders';

const web: Server = { id: 'web', kind: 'ssh', name: 'web', host: 'web.example', user: 'u', auth: 'password' };
const proj: Server = { id: 'proj', kind: 'local', name: '', path: '/home/u/proj/', startup: 'make' };
const servers = [web, proj];

const panesOf = (tab: Tab | null) => (tab ? allPanes(tab.layout) : []);

describe('sshTab', () => {
  it('numbers further tabs of one entry and keeps an unsaved entry and a password on the pane', () => {
    const first = sshTab(web, undefined, [], servers);
    expect(first.title).toBe('web');
    expect(firstPane(first.layout)).toMatchObject({ kind: 'ssh', serverId: 'web', host: 'web.example', user: 'u' });
    expect(firstPane(first.layout).adhoc).toBeUndefined();
    expect(sshTab(web, undefined, [first, first], servers).title).toBe('web ·3');

    const quick: Server = { ...web, id: 'adhoc-1' };
    const pane = firstPane(sshTab(quick, 'pw', [first], servers).layout);
    expect(pane).toMatchObject({ adhoc: quick, password: 'pw', title: 'web' });
  });
});

describe('localServerTab', () => {
  it.each([
    ['its name', { ...proj, name: 'Project' }, 'Project'],
    ['its folder without a name', proj, 'proj'],
    ['Local without either', { ...proj, path: '' }, 'Local'],
  ])('titles the tab with %s', (_name, entry, title) => {
    expect(localServerTab(entry).title).toBe(title);
  });

  it('opens in the entry folder with its start-up command', () => {
    expect(firstPane(localServerTab(proj).layout)).toMatchObject({
      kind: 'local',
      serverId: 'proj',
      launchCwd: '/home/u/proj/',
      launchStartup: 'make',
    });
  });
});

describe('restoreSaved', () => {
  const ssh = (serverId: string) => ({ type: 'pane' as const, kind: 'ssh', serverId });
  const split = (a: object, b: object) => ({ type: 'split', dir: 'row', ratio: 0.3, a, b });

  it.each<[string, SavedTab, Array<Record<string, unknown>> | null]>([
    ['a split of two live panes', { title: 'T', layout: split(ssh('web'), { type: 'pane', kind: 'local', cwd: '/tmp' }) } as SavedTab, [
      { kind: 'ssh', serverId: 'web' },
      { kind: 'local', title: 'Local', launchCwd: '/tmp' },
    ]],
    ['a split whose one side names a gone entry, as the other side alone', { title: 'T', layout: split(ssh('gone'), ssh('web')) } as SavedTab, [
      { kind: 'ssh', serverId: 'web' },
    ]],
    ['a layout of gone entries only, as nothing', { title: 'T', layout: split(ssh('gone'), ssh('other')) } as SavedTab, null],
    ['a local entry pane in its saved folder', { title: 'T', layout: { type: 'pane', kind: 'local', serverId: 'proj', cwd: '/x' } }, [
      { kind: 'local', serverId: 'proj', title: 'Local', launchCwd: '/x' },
    ]],
    ['the older form of a gone SSH entry, as nothing', { title: 'T', kind: 'ssh', serverId: 'gone' }, null],
    ['the older form of a local entry, in the entry folder', { title: 'T', kind: 'local', serverId: 'proj' }, [
      { kind: 'local', serverId: 'proj', launchCwd: '/home/u/proj/' },
    ]],
    ['the older form of a local entry, in its saved folder', { title: 'T', kind: 'local', serverId: 'proj', cwd: '/x' }, [
      { kind: 'local', serverId: 'proj', launchCwd: '/x' },
    ]],
    ['the older form of a plain local shell', { title: 'Shell', kind: 'local', cwd: '/y' }, [
      { kind: 'local', title: 'Shell', launchCwd: '/y' },
    ]],
  ])('rebuilds %s', (_name, saved, panes) => {
    const tab = restoreSaved(saved, [], servers);
    if (panes === null) expect(tab).toBeNull();
    else panes.forEach((p, i) => expect(panesOf(tab)[i]).toMatchObject(p));
    if (panes !== null) expect(panesOf(tab)).toHaveLength(panes.length);
  });

  it('keeps the saved split, ratio and title, and a saved title over an older SSH tab', () => {
    const tab = restoreSaved({ title: 'T', layout: split(ssh('web'), ssh('web')) } as SavedTab, [], servers);
    expect(tab).toMatchObject({ title: 'T', layout: { type: 'split', dir: 'row', ratio: 0.3 } });
    expect(tab!.activePaneId).toBe(firstPane(tab!.layout).id);
    expect(restoreSaved({ title: 'Mine', kind: 'ssh', serverId: 'web' }, [], servers)?.title).toBe('Mine');
    expect(restoreSaved({ title: '', kind: 'ssh', serverId: 'web' }, [tab!], servers)?.title).toBe('web ·2');
  });
});

describe('pinnedTab', () => {
  it.each([
    ['local', [{ kind: 'local', title: 'Local' }]],
    ['proj', [{ kind: 'local', serverId: 'proj', title: 'proj' }]],
    ['web', [{ kind: 'ssh', serverId: 'web' }]],
    ['gone', null],
  ])('opens the pinned key %j', (key, panes) => {
    const tab = pinnedTab(key, [], servers);
    if (panes === null) expect(tab).toBeNull();
    else expect(panesOf(tab)).toMatchObject(panes);
  });

  it('numbers a pinned SSH entry after the tabs already open', () => {
    const open = [sshTab(web, undefined, [], servers)];
    expect(pinnedTab('web', open, servers)?.title).toBe('web ·2');
  });
});
