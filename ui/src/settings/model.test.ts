import { describe, expect, it } from 'vitest';
import type { KeyInput } from '../keys/combos';
import { leaf, newLocalPane, newSshPane, splitPane, type Tab } from '../layout/tree';
import { defaultSettings } from '../store/settings';
import {
  captureKey,
  clampPanel,
  openingPanel,
  resetBinding,
  clearImagesTarget,
  copyOnSelectShown,
  pinnedLabel,
  shownSettings,
  snippetsToSave,
  startupChoice,
  startupPatch,
  webhookMinutes,
} from './model';

const key = (k: string, mods: Partial<KeyInput> = {}, code = ''): KeyInput => ({
  key: k,
  code,
  ctrlKey: false,
  metaKey: false,
  altKey: false,
  shiftKey: false,
  ...mods,
});

describe('start-up choice', () => {
  it.each([
    ['', false, 'none'],
    ['', true, 'pinned'],
    ['restore', false, 'restore'],
    ['none', true, 'none'],
  ])('mode %j with restoreSessions %j shows %j', (startupMode, restoreSessions, shown) => {
    expect(startupChoice({ startupMode, restoreSessions })).toBe(shown);
  });

  it('writes both keys for every choice', () => {
    expect(startupPatch('restore')).toEqual({ startupMode: 'restore', restoreSessions: true });
    expect(startupPatch('pinned')).toEqual({ startupMode: 'pinned', restoreSessions: false });
    expect(startupPatch('none')).toEqual({ startupMode: 'none', restoreSessions: false });
  });
});

describe('shortcut capture', () => {
  const ctrl = { ctrlKey: true };
  it.each([
    ['Ctrl+K for openSettings takes it from the palette', 'openSettings', {}, key('k', ctrl, 'KeyK'),
      { kind: 'bind', combo: 'ctrl+k', moved: ['togglePalette'], keybinds: { togglePalette: '', openSettings: 'ctrl+k' } }],
    ['a key bound by hand is taken from its action', 'splitDown', { gotoWaiting: 'alt+x' }, key('x', { altKey: true }, 'KeyX'),
      { kind: 'bind', combo: 'alt+x', moved: ['gotoWaiting'], keybinds: { gotoWaiting: '', splitDown: 'alt+x' } }],
    ['a combo nobody answers to moves nothing', 'newLocal', {}, key('y', { metaKey: true }, 'KeyY'),
      { kind: 'bind', combo: 'ctrl+y', moved: [], keybinds: { newLocal: 'ctrl+y' } }],
    ['Ctrl+Shift+3 is accepted', 'gotoWaiting', {}, key('#', { ctrlKey: true, shiftKey: true }, 'Digit3'),
      { kind: 'bind', combo: 'ctrl+shift+#', moved: [], keybinds: { gotoWaiting: 'ctrl+shift+#' } }],
    ['a bare letter is ignored', 'openSettings', {}, key('k', {}, 'KeyK'), { kind: 'ignore' }],
    ['Shift with a letter is ignored', 'openSettings', {}, key('K', { shiftKey: true }, 'KeyK'), { kind: 'ignore' }],
    ['a modifier alone is ignored', 'openSettings', {}, key('Control', ctrl, 'ControlLeft'), { kind: 'ignore' }],
    ['Ctrl+3 is refused', 'openSettings', {}, key('3', ctrl, 'Digit3'), { kind: 'reserved' }],
    ['Ctrl with the number pad\u2019s 3 is refused', 'openSettings', {}, key('3', ctrl, 'Numpad3'), { kind: 'reserved' }],
    ['Escape stops', 'openSettings', {}, key('Escape', {}, 'Escape'), { kind: 'stop' }],
  ])('%s', (_name, action, keybinds, e, outcome) => {
    expect(captureKey(e, action as never, keybinds)).toEqual(outcome);
  });
});

describe('shortcut reset', () => {
  it.each([
    ['takes its default back from the action that holds it now', 'togglePalette', { togglePalette: '', openSettings: 'ctrl+k' },
      { combo: 'ctrl+k', moved: ['openSettings'], keybinds: { openSettings: '' } }],
    ['moves nothing when nobody else answers to it', 'splitDown', { splitDown: 'alt+d', gotoWaiting: 'alt+x' },
      { combo: 'ctrl+shift+d', moved: [], keybinds: { gotoWaiting: 'alt+x' } }],
  ])('%s', (_name, action, keybinds, outcome) => {
    expect(resetBinding(action as never, keybinds)).toEqual(outcome);
  });
});

describe('values shown and written', () => {
  it('keeps a snippet with a name or a body and drops one blank in both', () => {
    const rows = [
      { id: '', name: '  ', body: ' \n ', sendEnter: true },
      { id: '', name: '', body: 'ls -la', sendEnter: true },
      { id: 'x', name: 'deploy', body: '', sendEnter: false },
    ];
    expect(snippetsToSave(rows).map((r) => r.body || r.name)).toEqual(['ls -la', 'deploy']);
  });

  it.each([
    ['', 0],
    ['abc', 0],
    ['-5', 0],
    ['7', 7],
    ['2.5', 2],
    ['1e3', 1000],
    ['1e12', 4_294_967_295],
  ])('webhook minutes %j are stored as %j', (text, n) => {
    expect(webhookMinutes(text)).toBe(n);
  });

  it('shows copy on select ticked and disabled with smart right-click', () => {
    const s = { ...defaultSettings('midnight'), copyOnSelect: false };
    expect(copyOnSelectShown({ ...s, rightClick: 'smart' })).toEqual({ checked: true, disabled: true });
    expect(copyOnSelectShown({ ...s, rightClick: 'menu' })).toEqual({ checked: false, disabled: false });
  });

  it('shows the fallbacks before the configuration is loaded and for keys a file left out', () => {
    expect(shownSettings(null)).toMatchObject({ font: 'JetBrains Mono', fontSize: 14, scrollback: 10000, startupMode: '' });
    const partial = { fontSize: 20 } as unknown as Parameters<typeof shownSettings>[0];
    expect(shownSettings(partial)).toMatchObject({ fontSize: 20, cursorStyle: 'bar', pinnedServers: [] });
  });

  it.each([
    ['local', 'Local Shell'],
    ['named', 'Prod'],
    ['hostOnly', 'h.example'],
    ['pathOnly', '/srv/app'],
    ['gone', 'gone'],
  ])('names the pinned id %j %j', (id, label) => {
    const servers = [
      { id: 'named', kind: 'ssh' as const, name: 'Prod', host: 'p.example' },
      { id: 'hostOnly', kind: 'ssh' as const, name: '', host: 'h.example' },
      { id: 'pathOnly', kind: 'local' as const, name: '', host: '', path: '/srv/app' },
    ];
    expect(pinnedLabel(id, servers)).toBe(label);
  });

  it('opens wholly inside a small window, and where it was in a large one', () => {
    expect(openingPanel(120, 90, 800, 600)).toEqual({ left: 800 - 720, top: 600 - 528 });
    expect(openingPanel(120, 90, 1600, 1000)).toEqual({ left: 120, top: 90 });
    // In a window narrower than the panel, the panel is 94 % of it.
    expect(openingPanel(300, 90, 500, 400)).toEqual({ left: 500 - 470, top: 400 - 352 });
  });

  it('keeps the title bar within reach', () => {
    expect(clampPanel(-500, -20, 1200, 800)).toEqual({ left: -260, top: 0 });
    expect(clampPanel(5000, 5000, 1200, 800)).toEqual({ left: 1120, top: 756 });
    expect(clampPanel(300, 200, 1200, 800)).toEqual({ left: 300, top: 200 });
  });
});

describe('the target of the image clear', () => {
  const tabWith = (kind: 'ssh' | 'local', host?: string): Tab => {
    const ssh = newSshPane({ id: 'srv-1', kind: 'ssh', name: 'box', host: host ?? '', user: 'u' });
    if (host === undefined) delete ssh.host;
    const local = newLocalPane('Local');
    const first = kind === 'ssh' ? ssh : local;
    const other = kind === 'ssh' ? local : ssh;
    return { id: 'tab-x', title: 't', layout: splitPane(leaf(first), first.id, other, 'row', 'split-x'), activePaneId: first.id };
  };

  it.each([
    ['an SSH pane without a host names "server"', [tabWith('ssh')], 'tab-x', { serverId: 'srv-1', name: 'server' }],
    ['an SSH pane names its host', [tabWith('ssh', 'db.example')], 'tab-x', { serverId: 'srv-1', name: 'db.example' }],
    ['a local pane is this computer', [tabWith('local')], 'tab-x', { name: null }],
    ['no tab is this computer', [], null, { name: null }],
  ])('%s', (_name, tabs, active, target) => {
    expect(clearImagesTarget(tabs, active)).toEqual(target);
  });
});
