// @vitest-environment jsdom
import { act } from 'react';
import { createRoot } from 'react-dom/client';
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { newAdhocEntry, newLocalEntry, newServerEntry } from '../serverEntries';
import { bridge, sent } from '../bridge/fakeTransport';
import { appStore } from '../store/appStore';
import type { Forward, Server } from '../model/records';
import type { Args } from '../bridge/transport';

vi.mock('../bridge/transport', async (orig) => (await import('../bridge/fakeTransport')).fakeTransport(orig));
const { checkDraft, pathBaseName } = await import('./serverDraft');
const { pushLayer } = await import('./modalStack');
const { ModalBackdrop } = await import('./Modal');
const { ServerEditor } = await import('./ServerEditor');
const { PasswordPrompt } = await import('./PasswordPrompt');

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

const ssh = (patch: Partial<Server>): Server => ({ ...newServerEntry(), host: 'h', user: 'u', ...patch });
const row = (localPort: number, remoteHost: string, remotePort: number): Forward => ({ localPort, remoteHost, remotePort });

// jsdom lays nothing out: an element counts as rendered when it is attached.
beforeAll(() => {
  Object.defineProperty(HTMLElement.prototype, 'offsetParent', {
    configurable: true,
    get(this: HTMLElement) {
      return this.isConnected ? this.parentElement : null;
    },
  });
});

describe('save checks', () => {
  it.each([
    ['a port of 70000', ssh({ port: 70000 }), 'server.invalidPort'],
    ['a port of 22.5', ssh({ port: 22.5 }), 'server.invalidPort'],
    ['no user', ssh({ user: '   ' }), 'server.requireHostUser'],
    ['no host, checked before the port', ssh({ host: '', port: 0 }), 'server.requireHostUser'],
    ['a forward row added and left untouched', ssh({ forwards: [row(0, '127.0.0.1', 0)] }), 'server.invalidForward'],
    ['a forward row without a remote host', ssh({ forwards: [row(5173, ' ', 5173)] }), 'server.invalidForward'],
    ['a forward port out of range', ssh({ forwards: [row(5173, 'db', 65536)] }), 'server.invalidForward'],
    ['a local folder without a path', { ...newLocalEntry(), path: '' }, 'server.requireFolder'],
  ])('refuses %s', (_name, draft, error) => {
    expect(checkDraft(draft)).toEqual({ ok: false, error });
  });

  it.each([
    ['trims host and user, and a name of spaces becomes the host', ssh({ name: '   ', host: ' web.example ', user: ' ubuntu ' }),
      { name: 'web.example', host: 'web.example', user: 'ubuntu', forwards: [] }],
    ['keeps a typed name as it stands', ssh({ name: ' prod ' }), { name: ' prod ' }],
    ['drops a blank forward row and keeps the others unchanged',
      ssh({ forwards: [row(0, '  ', 0), row(8080, ' db ', 80)] }), { forwards: [row(8080, ' db ', 80)] }],
    ['names a local folder by its path', { ...newLocalEntry(), path: 'D:\\work\\site\\' }, { name: 'site', path: 'D:\\work\\site\\' }],
    ['leaves a local folder\u2019s untrimmed other fields', { ...newLocalEntry(), path: '/srv/app', host: ' x ' }, { name: 'app', host: ' x ' }],
  ])('%s', (_name, draft, expected) => {
    const check = checkDraft(draft);
    expect(check.ok).toBe(true);
    expect(check.ok && check.record).toMatchObject(expected);
  });

  it.each([
    ['/home/u/proj/', 'proj'],
    ['C:\\dev\\proj\\', 'proj'],
    ['proj', 'proj'],
    ['~/a/b//', 'b'],
  ])('the base name of %j is %j', (path, name) => {
    expect(pathBaseName(path)).toBe(name);
  });
});

describe('modal stack', () => {
  const key = (k: string, init: KeyboardEventInit = {}, target: Element = document.body) => {
    const e = new KeyboardEvent('keydown', { key: k, bubbles: true, cancelable: true, ...init });
    target.dispatchEvent(e);
    return e;
  };
  const layer = (html: string, closed: string[], name: string, nonModal = false) => {
    const el = document.createElement('div');
    el.innerHTML = html;
    document.body.append(el);
    const remove = pushLayer({ close: () => closed.push(name), container: () => el, nonModal });
    return { el, remove };
  };

  afterEach(() => {
    document.body.innerHTML = '';
  });

  it('closes one layer per Escape, the top first, and none during a composition', () => {
    const closed: string[] = [];
    const a = layer('<input>', closed, 'a');
    const b = layer('<input>', closed, 'b');
    expect(key('Escape', { isComposing: true }).defaultPrevented).toBe(false);
    expect(key('Escape', { keyCode: 229 } as KeyboardEventInit).defaultPrevented).toBe(false);
    expect(closed).toEqual([]);

    const inner = vi.fn();
    b.el.addEventListener('keydown', inner);
    expect(key('Escape', {}, b.el.querySelector('input')!).defaultPrevented).toBe(true);
    expect(inner).not.toHaveBeenCalled();
    b.remove();
    key('Escape');
    a.remove();
    key('Escape');
    expect(closed).toEqual(['b', 'a']);
  });

  it('lets Escape aimed outside a floating window go on to its target', () => {
    const closed: string[] = [];
    const w = layer('<input>', closed, 'window', true);
    const outside = document.createElement('textarea');
    document.body.append(outside);
    expect(key('Escape', {}, outside).defaultPrevented).toBe(false);
    key('Escape', {}, w.el.querySelector('input')!);
    key('Escape');
    expect(closed).toEqual(['window', 'window']);
    w.remove();
  });

  it('keeps Tab inside the top dialog, wrapping both ways', () => {
    const d = layer('<button id="first">a</button><input id="mid"><button disabled>x</button><button id="last">b</button>', [], 'd');
    const byId = (id: string) => document.getElementById(id)!;
    const outside = document.createElement('button');
    document.body.append(outside);
    outside.focus();
    expect(key('Tab', {}, outside).defaultPrevented).toBe(true);
    expect(document.activeElement).toBe(byId('first'));
    byId('last').focus();
    key('Tab', {}, byId('last'));
    expect(document.activeElement).toBe(byId('first'));
    key('Tab', { shiftKey: true }, byId('first'));
    expect(document.activeElement).toBe(byId('last'));
    byId('mid').focus();
    expect(key('Tab', {}, byId('mid')).defaultPrevented).toBe(false); // the browser moves it
    d.remove();
  });

  it('gives the focus back to what had it when a dialog closes', () => {
    const container = document.createElement('div');
    const terminal = document.createElement('textarea');
    document.body.append(terminal, container);
    terminal.focus();
    const root = createRoot(container);
    const dialog = (name: string) => (
      <ModalBackdrop key={name} onClose={() => {}}>
        <div className="modal">
          <input name={name} autoFocus />
        </div>
      </ModalBackdrop>
    );
    act(() => root.render(dialog('palette')));
    expect(document.activeElement).toBe(container.querySelector('input[name="palette"]'));
    act(() => root.render(null));
    expect(document.activeElement).toBe(terminal);

    // A dialog opened by another that closed at the same time (the palette's "Add server"):
    // what it took the focus from is gone, and the terminal gets it back.
    act(() => root.render(dialog('palette')));
    act(() => root.render(dialog('editor')));
    expect(document.activeElement).toBe(container.querySelector('input[name="editor"]'));
    act(() => root.render(null));
    expect(document.activeElement).toBe(terminal);
    act(() => root.unmount());
  });

  it('closes a backdrop only for a press and release both on it', () => {
    const container = document.createElement('div');
    document.body.append(container);
    const root = createRoot(container);
    const onClose = vi.fn();
    act(() =>
      root.render(
        <ModalBackdrop onClose={onClose}>
          <div className="modal">
            <input />
          </div>
        </ModalBackdrop>,
      ),
    );
    const backdrop = container.querySelector('.modal-backdrop')!;
    const field = container.querySelector('input')!;
    const mouse = (el: Element, type: string) => act(() => void el.dispatchEvent(new MouseEvent(type, { bubbles: true })));
    mouse(field, 'mousedown');
    mouse(backdrop, 'mouseup');
    mouse(backdrop, 'mousedown');
    mouse(field, 'mouseup');
    expect(onClose).not.toHaveBeenCalled();
    mouse(backdrop, 'mousedown');
    mouse(backdrop, 'mouseup');
    expect(onClose).toHaveBeenCalledTimes(1);
    expect(backdrop.getAttribute('aria-modal')).toBe('true');
    act(() => root.unmount());
  });
});

describe('dialogs', () => {
  const container = document.createElement('div');
  const root = createRoot(container);
  const s = () => appStore.getState();
  const $ = <T extends Element = HTMLElement>(sel: string) => container.querySelector<T>(sel)!;
  const click = async (el: Element) => act(async () => void (el as HTMLElement).click());
  // Sets a field's value the way typing does, so that React sees the change.
  const type = (el: HTMLInputElement | HTMLSelectElement, value: string) =>
    act(() => {
      const proto = el instanceof HTMLSelectElement ? HTMLSelectElement.prototype : HTMLInputElement.prototype;
      Object.getOwnPropertyDescriptor(proto, 'value')!.set!.call(el, value);
      el.dispatchEvent(new Event(el instanceof HTMLSelectElement ? 'change' : 'input', { bubbles: true }));
    });
  const button = (text: string) => [...container.querySelectorAll('button')].find((b) => b.textContent === text)!;

  let stored: Server[];
  beforeEach(() => {
    document.body.append(container);
    bridge.calls.length = 0;
    stored = [];
    bridge.handlers = {
      load_config: () => ({ version: 1, settings: null, folders: [], servers: structuredClone(stored), snippets: [] }),
      save_server: (a) => {
        const server = { ...(a.server as Server) };
        server.id ||= `id-${stored.length + 1}`;
        stored = [...stored.filter((e) => e.id !== server.id), server];
        return server;
      },
      has_secret: () => false,
    };
    s().setLocale('en');
    act(() =>
      root.render(
        <>
          <ServerEditor />
          <PasswordPrompt />
        </>,
      ),
    );
  });
  afterEach(() => {
    act(() => root.render(null));
    act(() => {
      s().closeEditor();
      s().closePasswordPrompt();
      s().closeAllTabs();
    });
  });

  it('lets the port field be emptied and typed anew, stores 22 for an empty port when it is taken, and refuses 70000', async () => {
    act(() => s().openEditor());
    type($('input[name="host"]'), 'h');
    type($('input[name="user"]'), 'u');
    const port = $<HTMLInputElement>('input[name="port"]');
    type(port, '70000');
    await click(button('Save'));
    expect(s().toastMsg).toBe('Port must be between 1 and 65535.');
    expect(sent('save_server')).toEqual([]);
    // Cleared, the field stays empty while it is being edited, so 2222 can be typed into it.
    type(port, '');
    expect(port.value).toBe('');
    type(port, '2222');
    expect(port.value).toBe('2222');
    // Empty again and left: 22.
    type(port, '');
    act(() => port.dispatchEvent(new FocusEvent('focusout', { bubbles: true })));
    expect(port.value).toBe('22');
    type(port, '');
    await click(button('Save'));
    expect((sent('save_server')[0].server as Server).port).toBe(22);
    expect(s().editing).toBeNull();
  });

  it('takes digits only as a port, in the server and in its forwards, and keeps a wrong one in view', async () => {
    act(() => s().openEditor(ssh({ port: 22 })));
    const port = $<HTMLInputElement>('input[name="port"]');
    for (const text of ['1e3', '22.0', '0x16', '+22', '２２']) {
      type(port, text);
      act(() => port.dispatchEvent(new FocusEvent('focusout', { bubbles: true })));
      expect([port.value, port.getAttribute('aria-invalid')]).toEqual([text, 'true']);
      await click(button('Save'));
      expect(s().toastMsg).toBe('Port must be between 1 and 65535.');
    }
    type(port, ' 2222 ');
    expect(port.getAttribute('aria-invalid')).toBeNull();

    await click(button('▸ Advanced'));
    await click(button('+ Add forward'));
    const [local, remote] = container.querySelectorAll<HTMLInputElement>('.fwd-port');
    type(local, '8e3');
    type(remote, '80');
    await click(button('Save'));
    expect(s().toastMsg).toBe('A forwarding row is incomplete — check ports (1–65535) and remote host.');
    expect(sent('save_server')).toEqual([]);
    type(local, '8000');
    await click(button('Save'));
    expect(sent('save_server').map((a) => [(a.server as Server).port, (a.server as Server).forwards])).toEqual([
      [2222, [row(8000, '127.0.0.1', 80)]],
    ]);
  });

  // The back end's check: the copy the editor showed must be what the file holds.
  const saveAgainstFile = (a: Args) => {
    const server = a.server as Server;
    const base = a.base as Server | undefined;
    const inFile = stored.find((e) => e.id === server.id);
    if (base && !inFile) return Promise.reject(`CONFIG_CHANGED:${server.id}: no server in /x/servers.toml has this id`);
    if (base && JSON.stringify(inFile) !== JSON.stringify(base)) {
      return Promise.reject(`CONFIG_CHANGED:${server.id}: the server with this id in /x/servers.toml was changed since the list was read`);
    }
    stored = stored.map((e) => (e.id === server.id ? server : e));
    return server;
  };

  it('stays open with what was typed when the entry changed on disk, and saves it onto the entry as it now is', async () => {
    const shown = ssh({ id: 'db', name: 'db', host: '10.0.0.5', user: 'ops', auth: 'password' });
    stored = [{ ...shown, host: '10.9.9.9' }]; // changed by hand after the list was read
    bridge.handlers.save_server = saveAgainstFile;
    act(() => s().openEditor(shown));
    type($('input[name="user"]'), 'dba');
    type($('input[name="secret"]'), 'pw');
    await click(button('Save'));

    expect(s().editing).not.toBeNull();
    expect(s().toastMsg).toBe('servers.toml was changed outside Parlowen. The list now shows the file as it is.');
    expect($('.editor-notice').textContent).toBe(
      'servers.toml was changed outside Parlowen. What you typed is kept; the other fields now show the file as it is. Save applies your changes to this entry.',
    );
    expect(['host', 'user', 'secret'].map((n) => $<HTMLInputElement>(`input[name="${n}"]`).value)).toEqual(['10.9.9.9', 'dba', 'pw']);
    expect(sent('set_secret')).toEqual([]);

    await click(button('Save'));
    expect(s().editing).toBeNull();
    expect(stored.map((e) => [e.host, e.user])).toEqual([['10.9.9.9', 'dba']]);
    expect(sent('set_secret')).toEqual([{ serverId: 'db', secret: 'pw' }]);
  });

  it('stays open and says so when the entry is gone from the file, and saves nothing', async () => {
    bridge.handlers.save_server = saveAgainstFile;
    act(() => s().openEditor(ssh({ id: 'gone', name: 'old copy' })));
    type($('input[name="host"]'), 'edited.example');
    await click(button('Save'));
    const gone = 'This entry is no longer in servers.toml: it was removed by hand, or changed so that it cannot be found. Nothing was saved.';
    expect(s().editing).not.toBeNull();
    expect($('.editor-notice').textContent).toBe(gone);
    expect($<HTMLInputElement>('input[name="host"]').value).toBe('edited.example');
    act(() => s().showToast('', 0));
    await click(button('Save'));
    expect(s().toastMsg).toBe(gone);
    expect(sent('save_server')).toHaveLength(1);
    expect(stored).toEqual([]);
  });

  it('tells a new entry its password will be kept, and an existing one that a blank keeps it', () => {
    act(() => s().openEditor(ssh({ auth: 'password' })));
    expect($<HTMLInputElement>('input[name="secret"]').placeholder).toBe('kept in the OS keychain when you save');
    act(() => s().closeEditor());
    act(() => s().openEditor(ssh({ id: 'x', auth: 'password' })));
    expect($<HTMLInputElement>('input[name="secret"]').placeholder).toBe('stored in OS keychain — leave blank to keep');
  });

  it('opens with the name field focused and every field tied to its label', () => {
    act(() => s().openEditor(ssh({ id: 'srv', auth: 'key', cwd: '/srv', forwards: [row(1, 'db', 2)] })));
    expect(document.activeElement).toBe($('input[name="name"]'));
    const unnamed = [...container.querySelectorAll<HTMLInputElement>('.server-editor input, .server-editor select')].filter(
      (el) => (el.labels?.length ?? 0) === 0 && !el.getAttribute('aria-label') && !el.getAttribute('aria-labelledby'),
    );
    expect(unnamed.map((el) => el.outerHTML)).toEqual([]);
    const label = (text: string) => [...container.querySelectorAll('label')].find((l) => l.textContent === text) as HTMLLabelElement;
    expect(label('Host').control).toBe($('input[name="host"]'));
    expect(label('Port').control).toBe($('input[name="port"]'));
    expect(label('Key path').control).toBe($('input[name="keyRef"]'));
    expect(label('Startup command').control).toBe($('.startup-field input'));
    expect(label('Group').control).toBe($('.group-typing input'));
    expect(label('Quor preset').control).toBe($('input[name="applyQuorPreset"]'));
    // A group of controls is named by its label.
    const nameOf = (el: Element) => document.getElementById(el.getAttribute('aria-labelledby') ?? '')?.textContent;
    expect([nameOf($('.color-tags')), nameOf($('.forward-row'))]).toEqual(['Color tag', 'Port forwarding (-L)']);
    act(() => s().closeEditor());
    act(() => s().openEditor({ ...newLocalEntry(), id: 'here', path: '/srv' }));
    expect(label('Folder path').control).toBe($('input[name="path"]'));
  });

  it('shows a jump host that names no saved server as missing, not as a direct connection', () => {
    const bastion = ssh({ id: 'bastion', name: 'bastion' });
    act(() => appStore.setState({ servers: [bastion] }));
    act(() => s().openEditor(ssh({ id: 'inner', name: 'inner', jump: 'gone-id' })));
    const jump = $<HTMLSelectElement>('select[name="jump"]');
    expect(jump.value).toBe('gone-id');
    expect(jump.selectedOptions[0].textContent).toBe('Missing server (gone-id)');
    type(jump, 'bastion');
    expect(jump.querySelector('option[value="gone-id"]')).toBeNull();
    act(() => appStore.setState({ servers: [] }));
  });

  it('cuts a long name in the password prompt’s title and keeps it whole as its tooltip', async () => {
    const name = 'n'.repeat(300);
    await act(() => s().connectEntry(ssh({ id: 'long', name, auth: 'password' })));
    expect($('.password-prompt .modal-title').getAttribute('title')).toBe(name);
    act(() => s().closePasswordPrompt());
  });

  it('saves a server once when its secret cannot be stored and Save is pressed again', async () => {
    let failSecret = true;
    bridge.handlers.set_secret = () => (failSecret ? Promise.reject('keyring: locked') : null);
    act(() => s().openEditor());
    type($('input[name="host"]'), 'db.example');
    type($('input[name="user"]'), 'root');
    type($('input[name="secret"]'), 'pw');
    await click(button('Save'));
    expect(s().toastMsg).toBe('Save failed: keyring: locked');
    expect($('.modal-title').textContent).toBe('Edit server');
    expect(s().servers.map((e) => e.id)).toEqual(['id-1']);

    failSecret = false;
    await click(button('Save'));
    expect(stored.map((e) => e.id)).toEqual(['id-1']);
    expect(sent('save_server').map((a) => (a.server as Server).id)).toEqual(['', 'id-1']);
    expect(sent('set_secret').at(-1)).toEqual({ serverId: 'id-1', secret: 'pw' });
    expect(s().editing).toBeNull();
  });

  it('offers no save box for a quick connection and opens its tab with the typed password', async () => {
    await act(() => s().connectEntry(newAdhocEntry({ user: 'me', host: 'box', port: 2222 })));
    expect($('.modal-title').textContent).toBe('me@box');
    expect($('.prompt-target').textContent).toBe('me@box:2222');
    expect(container.querySelector('input[type="checkbox"]')).toBeNull();
    expect(button('Connect').disabled).toBe(true);
    type($('input[type="password"]'), 'secret');
    await click(button('Connect'));
    expect(sent('set_secret')).toEqual([]);
    expect(s().passwordPrompt).toBeNull();
    expect(s().tabs).toHaveLength(1);
  });

  it('stores a saved server\u2019s password before its tab opens when asked to, and a new request replaces the shown one', async () => {
    const saved: Server = ssh({ id: 'srv', name: 'prod' });
    act(() => appStore.setState({ servers: [saved] }));
    await act(() => s().connectEntry(saved));
    type($('input[type="password"]'), 'typed');
    await click($('input[type="checkbox"]'));
    await act(() => s().connectEntry(newAdhocEntry({ user: 'a', host: 'b', port: 22 })));
    expect($('.modal-title').textContent).toBe('a@b');
    expect($<HTMLInputElement>('input[type="password"]').value).toBe('');

    await act(() => s().connectEntry(saved));
    type($('input[type="password"]'), 'typed');
    await click($('input[type="checkbox"]'));
    let tabsWhenStored = -1;
    bridge.handlers.set_secret = () => void (tabsWhenStored = s().tabs.length);
    await click(button('Connect'));
    // The id goes into servers.toml first, so that a hand edit of the entry keeps its password.
    const order = bridge.calls.map(([c]) => c).filter((c) => c === 'save_server_ids' || c === 'set_secret');
    expect(order.slice(0, 2)).toEqual(['save_server_ids', 'set_secret']);
    expect(sent('save_server_ids')[0]).toEqual({ ids: ['srv'] });
    expect(sent('set_secret')).toEqual([{ serverId: 'srv', secret: 'typed' }]);
    expect(tabsWhenStored).toBe(0);
    expect(s().tabs).toHaveLength(1);
  });
});
