// @vitest-environment jsdom
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { translate } from '../i18n/translate';
import type { TranslateFn } from '../i18n/translate';
import { appStore } from '../store/appStore';
import type { AppState } from '../store/createAppStore';
import type { Server, Snippet } from '../model/records';

const sent = vi.hoisted(() => [] as Array<[string[], string]>);
vi.mock('../attention', async (orig) => ({
  ...(await orig<typeof import('../attention')>()),
  sendAsUser: (ids: string[], text: string) => void sent.push([[...ids], text]),
}));
const { buildPaletteItems, filterPalette, fuzzyScore } = await import('./items');
const { sendSnippetText, transcriptFileName } = await import('./actions');
const { handleWindowKey } = await import('./windowKeys');

const t: TranslateFn = (key, values) => translate('en', key, values);
const s = (): AppState => appStore.getState();

describe('fuzzyScore', () => {
  it.each([
    ['split right', 'spr', 14],
    ['open settings', 'opset', 24],
    ['new local shell', 'local', 996],
    ['new local shell', 'new', 1000],
    ['ctrl+shift+d', 'ctrl', 1000],
    ['split right', 'rs', null], // letters out of order
    ['open settings', 'x', null],
    ['', 'a', null],
  ])('%j for %j is %j', (text, query, score) => {
    expect(fuzzyScore(text, query)).toBe(score);
  });
});

describe('palette items and filter', () => {
  const snippet: Snippet = { id: 's1', name: 'deploy', body: 'x'.repeat(41), sendEnter: true };
  const servers: Server[] = [
    { id: 'web', kind: 'ssh', name: '', host: 'web.example', user: 'deploy', port: 22 },
    { id: 'proj', kind: 'local', name: 'proj', path: '/home/u/proj' },
  ];
  const items = (list: Server[] = [], snippets: Snippet[] = []) => buildPaletteItems(t, list, snippets, s);
  const ids = (query: string, list?: Server[], snippets?: Snippet[]) => filterPalette(items(list, snippets), query).map((i) => i.id);

  it('builds actions, snippets, servers and themes in that order, with their groups and hints', () => {
    const all = items(servers, [snippet]);
    expect(all.slice(0, 10).map((i) => i.id)).toEqual([
      'new-local', 'new-server', 'open-settings', 'split-right', 'split-down',
      'broadcast', 'agent-log', 'toggle-sidebar', 'goto-waiting', 'save-transcript',
    ]);
    expect(all.slice(10, 13).map((i) => [i.id, i.label, i.hint, i.group])).toEqual([
      ['snip-s1', 'deploy', `${'x'.repeat(40)}…`, 'Snippets'],
      ['srv-web', 'Connect: web.example', 'deploy@web.example', 'Servers'],
      ['srv-proj', 'Connect: proj', '/home/u/proj', 'Servers'],
    ]);
    expect(all[13]).toMatchObject({ id: 'theme-midnight', label: 'Theme: Midnight', group: 'Themes' });
    expect(all[3].hint).toBe('Ctrl+Shift+\\');
  });

  it('"ctrl" lists exactly the six hinted actions, each at 999, in build order', () => {
    expect(ids('ctrl')).toEqual(['new-local', 'open-settings', 'split-right', 'split-down', 'toggle-sidebar', 'goto-waiting']);
  });

  it('blanks list everything; a query that matches nothing lists nothing', () => {
    expect(ids('   ')).toEqual(items().map((i) => i.id));
    expect(ids('zzqq')).toEqual([]);
  });

  it('ranks a label match over an equal hint match and keeps build order on ties', () => {
    // "deploy" is the snippet's label (1000) and the SSH entry's hint (999).
    expect(ids('DEPLOY ', servers, [snippet])).toEqual(['snip-s1', 'srv-web']);
  });
});

describe('snippets', () => {
  const snippet: Snippet = { id: 's', name: 'ls', body: 'ls -la', sendEnter: true };
  const openPane = (status: 'connected' | 'closed') => {
    const tabId = s().openLocalTab('sh');
    const tab = s().tabs.find((x) => x.id === tabId)!;
    s().setPane(tabId, tab.activePaneId, { status, sessionId: 'sess-1' });
  };

  beforeEach(() => {
    sent.length = 0;
    s().setLocale('en');
  });
  afterEach(() => {
    s().closeAllTabs();
    s().toggleBroadcast(false);
  });

  it('goes to the live session of the active pane with a line feed', () => {
    openPane('connected');
    sendSnippetText(s(), snippet, t);
    expect(sent).toEqual([[['sess-1'], 'ls -la\n']]);
  });

  it('is not lost silently on a pane whose session has ended', () => {
    openPane('closed');
    sendSnippetText(s(), { ...snippet, sendEnter: false }, t);
    expect(sent).toEqual([]);
    expect([s().toastMsg, s().toastVariant]).toEqual(['No connected session.', 'warn']);
  });

  it('goes to every connected session in broadcast mode, without a toast even when none is connected', () => {
    s().showToast('before', 0);
    s().toggleBroadcast(true);
    sendSnippetText(s(), snippet, t);
    expect(sent).toEqual([[[], 'ls -la\n']]);
    expect(s().toastMsg).toBe('before');
  });
});

it('proposes a transcript name with the characters file systems refuse made underscores', () => {
  expect(transcriptFileName('me@box: /srv/app', new Date('2026-03-04T23:30:00Z'))).toBe('parlowen-me@box_ _srv_app-2026-03-04.txt');
});

describe('window keys', () => {
  const press = (key: string, init: KeyboardEventInit = {}, target: EventTarget = document.body) => {
    const e = new KeyboardEvent('keydown', { key, cancelable: true, ...init });
    Object.defineProperty(e, 'target', { value: target });
    handleWindowKey(e, s());
    return e;
  };

  afterEach(() => {
    s().closeAllTabs();
    s().closeEditor();
    s().togglePalette(false);
  });

  it('N opens the new-server editor and Shift+S a local shell on the welcome screen', () => {
    expect(press('n').defaultPrevented).toBe(true);
    expect(s().editing).toMatchObject({ id: '', kind: 'ssh' });
    s().closeEditor();
    press('S', { shiftKey: true });
    expect(s().tabs.map((x) => x.title)).toEqual(['Shell']);
  });

  it.each([
    ['the palette is open', () => s().togglePalette(true), document.body],
    ['the editor is open', () => s().openEditor(), document.body],
    ['a tab is open', () => s().openLocalTab('x'), document.body],
    ['the press is in a field', () => {}, document.createElement('input')],
  ])('N and S do nothing while %s', (_name, arrange, target) => {
    arrange();
    const before = [s().tabs.length, s().editing];
    expect(press('s', {}, target).defaultPrevented).toBe(false);
    expect(press('n', {}, target).defaultPrevented).toBe(false);
    expect([s().tabs.length, s().editing]).toEqual(before);
  });

  it('runs shortcuts and tab numbers outside fields only, and leaves a prevented press alone', () => {
    press('k', { ctrlKey: true });
    expect(s().paletteOpen).toBe(true);
    press('k', { ctrlKey: true }, document.createElement('textarea'));
    expect(s().paletteOpen).toBe(true);
    s().togglePalette(false);

    const first = s().openLocalTab('a');
    s().openLocalTab('b');
    press('1', { ctrlKey: true, code: 'Digit1' });
    expect(s().activeTabId).toBe(first);

    const e = new KeyboardEvent('keydown', { key: 'k', ctrlKey: true, cancelable: true });
    e.preventDefault();
    handleWindowKey(e, s());
    expect(s().paletteOpen).toBe(false);
  });
});
