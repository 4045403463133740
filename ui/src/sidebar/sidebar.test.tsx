// @vitest-environment jsdom
import { act } from 'react';
import { createRoot } from 'react-dom/client';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { bridge, sent } from '../bridge/fakeTransport';
import { appStore } from '../store/appStore';
import type { Server } from '../model/records';

vi.mock('../bridge/transport', async (orig) => (await import('../bridge/fakeTransport')).fakeTransport(orig));
const { buildList, entryStates, paneStateKey } = await import('./listModel');
const { Sidebar } = await import('./Sidebar');
const { SidebarHost } = await import('./SidebarHost');

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

const entry = (id: string, patch: Partial<Server> = {}): Server => ({
  id,
  kind: 'ssh',
  name: id,
  host: `${id}.example`,
  user: 'u',
  port: 22,
  auth: 'key',
  ...patch,
});

describe('list model', () => {
  const servers = [
    entry('web', { folder: 'Prod', tags: ['frontend'] }),
    entry('db', { folder: 'Prod' }),
    entry('box', { folder: '' }),
    entry('lab', { folder: 'Lab' }),
    entry('proj', { kind: 'local', name: '', host: '', path: '/home/u/Proj' }),
  ];
  const shape = (query: string) => {
    const m = buildList(servers, ['Prod', 'Empty'], query);
    return [m.ungrouped.map((e) => e.id), m.groups.map((g) => `${g.name}:${g.entries.map((e) => e.id).join(',')}`)];
  };

  it.each([
    ['', [['box', 'proj'], ['Prod:web,db', 'Empty:', 'Lab:lab']]],
    ['FRONT', [[], ['Prod:web']]],
    ['proj', [['proj'], []]],
    ['example', [['box'], ['Prod:web,db', 'Lab:lab']]],
    ['nothing', [[], []]],
  ])('a search for %j shows %j', (query, expected) => {
    expect(shape(query.trim().toLowerCase())).toEqual(expected);
  });

  it('works out each entry\u2019s state from all of its panes', () => {
    const tabs = (statuses: Array<[string, string]>) =>
      statuses.map(([serverId, status], i) => ({
        id: `t${i}`,
        title: '',
        activePaneId: `p${i}`,
        layout: { type: 'pane' as const, pane: { id: `p${i}`, kind: 'ssh' as const, serverId, title: '', status } },
      }));
    const key = paneStateKey(tabs([['a', 'error'], ['a', 'connecting'], ['b', 'connected'], ['b', 'connecting'], ['c', 'closed']]) as never);
    expect(Object.fromEntries(entryStates(key))).toEqual({ a: 'connecting', b: 'connected' });
  });
});

describe('server list', () => {
  const container = document.createElement('div');
  const root = createRoot(container);
  const s = () => appStore.getState();
  const $ = <T extends Element = HTMLElement>(sel: string) => container.querySelector<T>(sel)!;
  const rowOf = (id: string) => $(`.srow[data-server-id="${id}"]`);
  const headOf = (name: string) => $(`.group-head[data-drop-zone="${name}"]`);
  const ids = () => s().servers.map((e) => e.id);
  let under: Element | null = null;

  const fire = (el: EventTarget, type: string, init: MouseEventInit = {}) =>
    act(() => void el.dispatchEvent(new MouseEvent(type, { bubbles: true, cancelable: true, ...init })));
  // A press on `from`, moves over `over` (its lower half) and a release.
  const drag = (from: Element, over: Element | null, dy = 30) => {
    fire(from, 'pointerdown', { button: 0, clientX: 10, clientY: 10 });
    under = over;
    fire(window, 'pointermove', { clientX: 10, clientY: 10 + dy });
    fire(window, 'pointerup', { clientX: 10, clientY: 10 + dy });
    under = null;
  };
  const type = (el: HTMLInputElement, value: string) =>
    act(() => {
      Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value')!.set!.call(el, value);
      el.dispatchEvent(new Event('input', { bubbles: true }));
    });
  const menuItem = (key: string) => $<HTMLButtonElement>(`.sidebar-menu [data-item="${key}"]`);

  beforeEach(() => {
    // The click that ends a drag is swallowed for a while; each test starts after that.
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] });
    document.body.append(container);
    localStorage.clear();
    bridge.calls.length = 0;
    bridge.handlers = { 'plugin:app|version': () => '2.2.1' };
    document.elementFromPoint = () => under;
    HTMLElement.prototype.getBoundingClientRect = () => ({ left: 0, top: 0, width: 200, height: 40 }) as DOMRect;
    s().setLocale('en');
    appStore.setState({
      servers: [entry('a', { folder: '' }), entry('b'), entry('c', { folder: 'Prod' }), entry('d', { folder: 'Prod' })],
      folders: ['Prod', 'Dev'],
      configError: null,
    });
  });
  afterEach(() => {
    act(() => root.render(null));
    act(() => s().closeAllTabs());
    vi.advanceTimersByTime(1000);
    vi.useRealTimers();
  });
  const mount = (el = <Sidebar />) => act(() => root.render(el));

  it('connects on a tap, reorders on a drag and saves the order once', () => {
    mount();
    fire(rowOf('a'), 'pointerdown', { button: 0, clientX: 10, clientY: 10 });
    fire(window, 'pointermove', { clientX: 13, clientY: 13 }); // under 5 px
    fire(window, 'pointerup');
    expect(s().tabs).toHaveLength(1);

    drag(rowOf('a'), rowOf('b'));
    expect(ids()).toEqual(['b', 'a', 'c', 'd']);
    expect(sent('save_server_order')).toEqual([{ ids: ['b', 'a', 'c', 'd'] }]);
    expect(s().tabs).toHaveLength(1);
  });

  it('reorders nothing across groups, and moves an entry into the group whose head it is released on', () => {
    mount();
    drag(rowOf('c'), rowOf('a'));
    expect(ids()).toEqual(['a', 'b', 'c', 'd']);
    drag(rowOf('a'), headOf('Dev'));
    expect(s().servers.find((e) => e.id === 'a')?.folder).toBe('Dev');
    expect(sent('save_server').map((a) => (a.server as Server).id)).toEqual(['a']);
    expect(sent('save_server_order')).toHaveLength(2);
  });

  it('collapses a group on a tap, drags groups by their heads and saves the names once', () => {
    mount();
    fire(headOf('Prod'), 'pointerdown', { button: 0, clientX: 10, clientY: 10 });
    fire(window, 'pointerup');
    fire(headOf('Prod'), 'click');
    expect(rowOf('c')).toBeNull();
    expect(localStorage.getItem('parlowen.collapsedFolders')).toBe('["Prod"]');

    drag(headOf('Prod'), headOf('Dev'));
    fire(headOf('Prod'), 'click'); // the click that ends a drag collapses nothing
    expect(s().folders).toEqual(['Dev', 'Prod']);
    expect(sent('save_folders')).toEqual([{ folders: ['Dev', 'Prod'] }]);
    expect(localStorage.getItem('parlowen.collapsedFolders')).toBe('["Prod"]');
  });

  it('moves the collapsed mark with a rename, and keeps the name on Escape', () => {
    localStorage.setItem('parlowen.collapsedFolders', '["Prod"]');
    mount();
    const rename = (text: string, key: string) => {
      fire(headOf('Prod') ?? headOf('Live'), 'contextmenu', { clientX: 5, clientY: 5 });
      act(() => menuItem('rename').click());
      const input = $<HTMLInputElement>('.group-rename');
      type(input, text);
      act(() => void input.dispatchEvent(new KeyboardEvent('keydown', { key, bubbles: true })));
    };
    rename('Staging', 'Escape');
    expect(s().folders).toEqual(['Prod', 'Dev']);
    rename('Live', 'Enter');
    expect(s().folders).toEqual(['Live', 'Dev']);
    expect(localStorage.getItem('parlowen.collapsedFolders')).toBe('["Live"]');
    expect(headOf('Live').querySelector('.chevron')?.textContent).toBe('▸');
    expect(rowOf('c')).toBeNull();
  });

  it('offers quick connection from the search and shows every group expanded while searching', async () => {
    localStorage.setItem('parlowen.collapsedFolders', '["Prod"]');
    mount();
    type($('.sidebar-search'), 'c.example');
    expect(rowOf('c')).not.toBeNull();
    expect(headOf('Dev')).toBeNull();
    type($('.sidebar-search'), ' me@box:2222 ');
    await act(async () => $('.srow.adhoc').click());
    expect(s().passwordPrompt).toMatchObject({ user: 'me', host: 'box', port: 2222 });
    act(() => s().closePasswordPrompt());
  });

  it('says the list is empty only when nothing at all is saved', () => {
    appStore.setState({ servers: [], folders: [] });
    mount();
    expect($('.sidebar-empty').textContent).toBe('No servers yet.\nAdd one to get started.');
    type($('.sidebar-search'), 'x');
    expect($('.sidebar-empty')).not.toBeNull();
    act(() => appStore.setState({ folders: ['Dev'] }));
    expect($('.sidebar-empty')).toBeNull();
  });

  it('shows why servers.toml could not be read where the list would be, and reads it again on request', async () => {
    const parse =
      'parse /home/u/.config/Parlowen/servers.toml: TOML parse error at line 3, column 7\n  |\n3 | host = \n  |       ^\nexpected a value\n';
    bridge.handlers.load_config = () => Promise.reject(parse);
    appStore.setState({ servers: [], folders: [] });
    mount();
    await act(() => s().loadConfig().catch(() => {}));
    expect($('.sidebar-empty')).toBeNull();
    expect($('.config-error-title').textContent).toBe('servers.toml cannot be read. Nothing is saved until the file is fixed.');
    expect($('.config-error-text').textContent).toBe(parse);

    bridge.handlers.load_config = () => ({ version: 1, settings: null, folders: [], servers: [entry('a')], snippets: [] });
    await act(async () => $('.config-error-retry').click());
    expect($('.config-error')).toBeNull();
    expect(rowOf('a')).not.toBeNull();
  });

  it('names the servers that use an entry as their jump host when it is to be deleted', async () => {
    bridge.handlers['plugin:dialog|confirm'] = () => false;
    appStore.setState({ servers: [entry('bastion'), entry('app', { name: 'app one', jump: 'bastion' }), entry('db', { jump: 'bastion' })] });
    mount();
    fire(rowOf('bastion'), 'contextmenu', { clientX: 5, clientY: 5 });
    await act(async () => menuItem('delete').click());
    expect(sent('plugin:dialog|confirm')[0]).toMatchObject({
      message: 'Delete "bastion"? "app one", "db" use it as their jump host and will not connect until they get another.',
    });
    expect(sent('delete_server')).toEqual([]);
  });

  it('refuses a quick connection to a port beyond 65535 before connecting', async () => {
    mount();
    type($('.sidebar-search'), 'u@h:99999');
    await act(async () => $('.srow.adhoc').click());
    expect([s().toastMsg, s().toastVariant]).toEqual(['Port must be between 1 and 65535.', 'warn']);
    expect(s().passwordPrompt).toBeNull();
    expect(s().tabs).toHaveLength(0);
  });

  it('says how many blocks of ~/.ssh/config the import skipped', async () => {
    bridge.handlers.import_ssh_config = () => ({ added: 2, skipped: 3 });
    bridge.handlers.load_config = () => ({ version: 1, settings: null, folders: [], servers: [], snippets: [] });
    mount();
    await act(async () => $('.import-btn').click());
    expect([s().toastMsg, s().toastVariant]).toEqual(['Imported 2 servers · 3 blocks skipped', 'success']);
    bridge.handlers.import_ssh_config = () => ({ added: 1, skipped: 0 });
    await act(async () => $('.import-btn').click());
    expect(s().toastMsg).toBe('Imported 1 servers');
  });

  it('deletes after the confirmation and shows a refused deletion, reading the list again', async () => {
    bridge.handlers['plugin:dialog|confirm'] = () => true;
    bridge.handlers.delete_server = () => Promise.reject('write servers.toml: read-only');
    bridge.handlers.load_config = () => ({ version: 1, settings: null, folders: [], servers: [entry('a')], snippets: [] });
    mount();
    fire(rowOf('b'), 'contextmenu', { clientX: 5, clientY: 5 });
    await act(async () => menuItem('delete').click());
    expect(sent('plugin:dialog|confirm')[0]).toMatchObject({ message: 'Delete "b"?' });
    expect(sent('delete_server')).toEqual([{ id: 'b' }]);
    expect([s().toastMsg, s().toastVariant]).toEqual(['write servers.toml: read-only', 'warn']);
    expect(ids()).toEqual(['a']);
  });

  it('unfolds the groups to move an entry to in place, and opens folded again', () => {
    mount();
    fire(rowOf('a'), 'contextmenu', { clientX: 5, clientY: 5 });
    act(() => menuItem('moveTo').click());
    expect(menuItem('move:Prod')).not.toBeNull();
    // Opened again without a press that closes it first (the keyboard's menu key).
    fire(rowOf('b'), 'contextmenu', { clientX: 6, clientY: 6 });
    expect(menuItem('move:Prod')).toBeNull();
    act(() => menuItem('moveTo').click());
    act(() => menuItem('move:Dev').click());
    expect(s().servers.find((e) => e.id === 'b')?.folder).toBe('Dev');
    expect($('.sidebar-menu')).toBeNull();
  });

  it('duplicates into the editor with a copy of the entry and its secret source', () => {
    mount();
    fire(rowOf('c'), 'contextmenu', { clientX: 5, clientY: 5 });
    act(() => menuItem('duplicate').click());
    expect(s().editing).toMatchObject({ id: '', name: 'c (copy)', folder: 'Prod' });
    expect(s().secretCopySrc).toBe('c');
    act(() => s().closeEditor());
  });

  it('shows the rail in auto-hide and slides the list over while the pointer is on it', () => {
    act(() => s().toggleAutoHide(true));
    mount(<SidebarHost />);
    expect($('.rail')).not.toBeNull();
    expect($('.sidebar')).toBeNull();
    fire($('.rail-hover'), 'mouseover');
    expect($('.sidebar-peek .sidebar.overlay')).not.toBeNull();
    fire($('.sidebar-host'), 'mouseout', { relatedTarget: document.body });
    expect($('.sidebar')).toBeNull();
    act(() => s().toggleAutoHide(false));
  });
});
