// @vitest-environment jsdom
import { act } from 'react';
import { createRoot } from 'react-dom/client';
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { bridge, sent } from '../bridge/fakeTransport';
import { leaf, newSshPane } from '../layout/tree';
import { defaultSettings } from '../store/settings';
import type { Config, Settings } from '../model/records';

vi.mock('../bridge/transport', async (orig) => (await import('../bridge/fakeTransport')).fakeTransport(orig));
const { appStore } = await import('../store/appStore');
const { SettingsWindow } = await import('./SettingsWindow');

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

beforeAll(() => {
  Object.defineProperty(HTMLElement.prototype, 'offsetParent', {
    configurable: true,
    get(this: HTMLElement) {
      return this.isConnected ? this.parentElement : null;
    },
  });
});

const s = () => appStore.getState();
const container = document.createElement('div');
const root = createRoot(container);
const $ = <T extends Element = HTMLElement>(sel: string) => container.querySelector<T>(sel);
const button = (text: string) => [...container.querySelectorAll('button')].find((b) => b.textContent === text);
const click = async (el: Element | null | undefined) => {
  expect(el).toBeTruthy();
  await act(async () => void (el as HTMLElement).click());
};
const type = (el: HTMLInputElement | HTMLTextAreaElement | null, value: string) =>
  act(() => {
    const proto = el instanceof HTMLTextAreaElement ? HTMLTextAreaElement.prototype : HTMLInputElement.prototype;
    Object.getOwnPropertyDescriptor(proto, 'value')!.set!.call(el, value);
    el!.dispatchEvent(new Event('input', { bubbles: true }));
  });
// A key press as the browser delivers it: to the focused element, bubbling up to the window.
const press = (key: string, init: KeyboardEventInit = {}) => {
  const e = new KeyboardEvent('keydown', { key, bubbles: true, cancelable: true, ...init });
  act(() => void (document.activeElement ?? document.body).dispatchEvent(e));
  return e;
};
const section = (id: string) => click($(`.settings-nav [data-section="${id}"]`));

async function openWith(settings: Partial<Settings>, snippets: Config['snippets'] = []) {
  const config: Config = {
    version: 1,
    settings: { ...defaultSettings('tokyo-night'), ...settings },
    folders: [],
    servers: [],
    snippets,
  };
  bridge.handlers.load_config = () => structuredClone(config);
  await act(() => s().loadConfig());
  act(() => s().toggleSettings(true));
  await act(async () => {}); // the fetches made at opening
}

beforeEach(() => {
  document.body.append(container);
  bridge.calls.length = 0;
  bridge.handlers = {
    context_menu_installed: () => false,
    config_path: () => '/home/u/.config/Parlowen/servers.toml',
  };
  s().setLocale('en');
  act(() => root.render(<SettingsWindow />));
});
afterEach(() => {
  act(() => {
    s().toggleSettings(false);
    s().closeAllTabs();
    s().showToast('', 0);
  });
  act(() => root.render(null));
});

describe('the window', () => {
  it('shows the start-up choice of an empty mode and writes both keys for "restore"', async () => {
    await openWith({ startupMode: '', restoreSessions: false });
    await section('startup');
    const checked = () => $<HTMLInputElement>('input[name="startupMode"]:checked')?.value;
    expect(checked()).toBe('none');
    await click($('input[name="startupMode"][value="restore"]'));
    expect(s().settings).toMatchObject({ startupMode: 'restore', restoreSessions: true });
    expect(checked()).toBe('restore');
  });

  it('closes the font list on Escape and leaves the window open', async () => {
    await openWith({});
    await click($('.font-pick'));
    expect($('.font-list')).not.toBeNull();
    press('Escape');
    expect($('.font-list')).toBeNull();
    expect(s().settingsOpen).toBe(true);
    await click([...container.querySelectorAll('.font-pick')][0]);
    await click(button('Fira Code'));
    expect(s().settings?.font).toBe('Fira Code');
    expect($('.font-list')).toBeNull();
    press('Escape');
    expect(s().settingsOpen).toBe(false);
  });

  it('shows the file-manager verb ticked only once it is installed', async () => {
    bridge.handlers.set_context_menu = () => Promise.reject('create /x: Permission denied');
    await openWith({});
    await section('terminal');
    const box = () => $<HTMLInputElement>('[data-setting="contextMenu"] input')!;
    await click(box());
    expect(box().checked).toBe(false);
    expect([s().toastMsg, s().toastVariant]).toEqual(['create /x: Permission denied', 'warn']);
    bridge.handlers.set_context_menu = () => null;
    await click(box());
    expect(box().checked).toBe(true);
    expect(sent('set_context_menu')).toEqual([{ enabled: true }, { enabled: true }]);
  });
});

describe('labels and the theme', () => {
  it('ties every field of every section to a label', async () => {
    await openWith({}, [{ id: 'sn', name: 'n', body: 'b', sendEnter: false }]);
    const unnamed: string[] = [];
    for (const id of ['appearance', 'terminal', 'startup', 'snippets', 'shortcuts', 'about']) {
      await section(id);
      for (const el of container.querySelectorAll<HTMLInputElement>('.settings-window input, .settings-window select, .settings-window textarea')) {
        if ((el.labels?.length ?? 0) === 0 && !el.getAttribute('aria-label')) unnamed.push(`${id}: ${el.outerHTML}`);
      }
    }
    expect(unnamed).toEqual([]);
    await section('appearance');
    const family = [...container.querySelectorAll('label')].find((l) => l.textContent === 'Family') as HTMLLabelElement;
    expect(family.control).toBe($('input[name="font"]'));
  });

  it('writes a picked theme into the settings it saves', async () => {
    await openWith({ theme: 'tokyo-night' });
    await click($('.theme-card[data-theme-id="neon"]'));
    expect(s().themeId).toBe('neon');
    expect(s().settings?.theme).toBe('neon');
    // Saved after the settings' own short delay: waited for, not timed.
    await act(() =>
      vi.waitFor(() => expect(sent('save_settings').at(-1)).toMatchObject({ settings: { theme: 'neon' } }), {
        timeout: 30_000,
      }),
    );
  });
});

describe('shortcut capture', () => {
  it('takes Ctrl+K from the palette, ignores plain keys, refuses Ctrl+3 and ends on Escape without closing', async () => {
    await openWith({ keybinds: {} });
    await section('shortcuts');
    const row = (action: string) => $(`.shortcut-row[data-action="${action}"]`)!;
    const toast = vi.spyOn(s(), 'showToast');

    await click(row('openSettings').querySelector('.sc-change'));
    expect(row('openSettings').querySelector('.shortcut-combo')!.textContent).toBe('Press keys…');
    press('k');
    press('K', { shiftKey: true });
    expect(row('openSettings').querySelector('.shortcut-combo')!.textContent).toBe('Press keys…');
    press('3', { ctrlKey: true, code: 'Digit3' });
    expect(s().toastMsg).toBe('Ctrl+1–9 is reserved for switching tabs');
    expect(s().settings?.keybinds).toEqual({});

    await click(row('openSettings').querySelector('.sc-change'));
    const inner = vi.fn();
    document.addEventListener('keydown', inner);
    press('k', { ctrlKey: true, code: 'KeyK' });
    document.removeEventListener('keydown', inner);
    expect(inner).not.toHaveBeenCalled(); // swallowed before anything else saw it
    expect(s().settings?.keybinds).toEqual({ togglePalette: '', openSettings: 'ctrl+k' });
    expect(toast.mock.calls.filter(([text]) => text === 'Moved Ctrl+K to this action')).toHaveLength(1);
    expect(row('togglePalette').querySelector('.shortcut-combo.unbound')!.textContent).toBe('None');
    expect(row('openSettings').querySelector('.shortcut-combo.custom')!.textContent).toBe('Ctrl+K');

    await click(row('splitDown').querySelector('.sc-change'));
    press('#', { ctrlKey: true, shiftKey: true, code: 'Digit3' });
    expect(s().settings?.keybinds.splitDown).toBe('ctrl+shift+#');

    await click(row('gotoWaiting').querySelector('.sc-change'));
    press('Escape');
    expect(row('gotoWaiting').querySelector('.shortcut-combo')!.textContent).toBe('Ctrl+Shift+A');
    expect(s().settingsOpen).toBe(true);
    // A reset to a default that another action holds now takes it back, as a capture would:
    // no two rows show one key.
    toast.mockClear();
    await click(row('togglePalette').querySelector('.sc-reset'));
    expect(s().settings?.keybinds).toEqual({ openSettings: '', splitDown: 'ctrl+shift+#' });
    expect(toast.mock.calls.filter(([text]) => text === 'Moved Ctrl+K to this action')).toHaveLength(1);
    expect(row('togglePalette').querySelector('.shortcut-combo')!.textContent).toBe('Ctrl+K');
    expect(row('openSettings').querySelector('.shortcut-combo.unbound')!.textContent).toBe('None');
    toast.mockRestore();
  });
});

describe('snippets', () => {
  const addRow = async (name: string, body: string) => {
    await click($('.snippet-add'));
    const rows = container.querySelectorAll('.snippet-row');
    const last = rows[rows.length - 1];
    type(last.querySelector<HTMLInputElement>('input[name="snippetName"]'), name);
    type(last.querySelector<HTMLTextAreaElement>('textarea'), body);
  };

  it('saves the rows worth keeping and shows "saved" only when the save succeeded', async () => {
    let fail = true;
    bridge.handlers.save_snippets = () => (fail ? Promise.reject('write servers.toml: No space left on device') : null);
    await openWith({});
    await section('snippets');
    await addRow('  ', '  ');
    await addRow('', 'git status');
    await click($('.snippet-save'));
    expect(sent('save_snippets')).toEqual([{ snippets: [{ id: '', name: '', body: 'git status', sendEnter: true }], base: [] }]);
    expect([s().toastMsg, s().toastVariant]).toEqual(['write servers.toml: No space left on device', 'warn']);
    expect(container.querySelectorAll('.snippet-row')).toHaveLength(2); // the working copy stays
    expect($<HTMLButtonElement>('.snippet-save')!.disabled).toBe(false);

    fail = false;
    bridge.handlers.load_config = () => ({
      version: 1,
      settings: defaultSettings('midnight'),
      folders: [],
      servers: [],
      snippets: [{ id: 'sn-1', name: '', body: 'git status', sendEnter: true }],
    });
    await click($('.snippet-save'));
    expect([s().toastMsg, s().toastVariant]).toEqual(['Snippets saved.', 'success']);
    expect(container.querySelectorAll('.snippet-row')).toHaveLength(1);
    expect($<HTMLButtonElement>('.snippet-save')!.disabled).toBe(true);
  });
});

describe('snippets changed on disk', () => {
  it('puts the typed rows after the list as the file holds it, and saves them against that list', async () => {
    const up = { id: 's1', name: 'up', body: 'uptime', sendEnter: true };
    const mine = { id: 's2', name: 'mine', body: 'df -h', sendEnter: false };
    await openWith({}, [up]);
    await section('snippets');
    await click($('.snippet-add'));
    const rows = () => [...container.querySelectorAll('.snippet-row')];
    type(rows()[1].querySelector<HTMLInputElement>('input[name="snippetName"]'), 'deploy');
    type(rows()[1].querySelector<HTMLTextAreaElement>('textarea'), 'make deploy');
    // A snippet was added by hand since the list was read.
    const file = { version: 1, settings: defaultSettings('tokyo-night'), folders: [], servers: [], snippets: [up, mine] };
    bridge.handlers.load_config = () => structuredClone(file);
    bridge.handlers.save_snippets = () => Promise.reject('CONFIG_CHANGED:snippets: the snippets in /x/servers.toml were changed');
    await click($('.snippet-save'));
    const deploy = { id: '', name: 'deploy', body: 'make deploy', sendEnter: true };
    expect(sent('save_snippets')).toEqual([{ snippets: [up, deploy], base: [up] }]);
    expect([s().toastMsg, s().toastVariant]).toEqual([
      'servers.toml was changed outside Parlowen. The list now shows the file as it is.',
      'warn',
    ]);
    expect(rows().map((r) => r.querySelector<HTMLInputElement>('input[name="snippetName"]')!.value)).toEqual(['up', 'mine', 'deploy']);
    expect($<HTMLButtonElement>('.snippet-save')!.disabled).toBe(false);

    bridge.handlers.save_snippets = () => null;
    await click($('.snippet-save'));
    expect(sent('save_snippets')[1]).toEqual({ snippets: [up, mine, deploy], base: [up, mine] });
  });
});

describe('snippets not saved', () => {
  const addDraft = async () => {
    await click($('.snippet-add'));
    type($<HTMLInputElement>('input[name="snippetName"]'), 'deploy');
    type($<HTMLTextAreaElement>('textarea'), 'make deploy');
  };
  const asked = () => sent('plugin:dialog|confirm');

  it.each([
    ['choosing another section', () => section('terminal'), () => $('.settings-content')?.dataset.section === 'terminal'],
    ['closing the window', () => click($('.settings-close')), () => !s().settingsOpen],
    [
      'Escape',
      async () => {
        press('Escape');
        await act(async () => {}); // the answer arrives
      },
      () => !s().settingsOpen,
    ],
  ])('asks before %s drops them; "keep editing" stays, "discard" goes', async (_how, leave, left) => {
    await openWith({});
    await section('snippets');
    await addDraft();
    bridge.handlers['plugin:dialog|confirm'] = () => false;
    await leave();
    expect(asked()).toEqual([
      { message: 'Discard the snippet changes that are not saved?', kind: 'warning', okLabel: 'Discard', cancelLabel: 'Keep editing' },
    ]);
    expect(left()).toBe(false);
    expect(s().settingsOpen).toBe(true);
    expect($<HTMLInputElement>('input[name="snippetName"]')?.value).toBe('deploy');

    bridge.handlers['plugin:dialog|confirm'] = () => true;
    await leave();
    expect(left()).toBe(true);
    expect(sent('save_snippets')).toEqual([]);
    if (!s().settingsOpen) act(() => s().toggleSettings(true));
    await section('snippets');
    expect(container.querySelectorAll('.snippet-row')).toHaveLength(0); // the stored list, which is empty
  });

  it('leaves without a question when nothing is unsaved', async () => {
    await openWith({}, [{ id: 'sn', name: 'ls', body: 'ls -la', sendEnter: true }]);
    await section('snippets');
    await section('about');
    await section('snippets');
    await addDraft();
    bridge.handlers.save_snippets = () => null;
    await click($('.snippet-save'));
    await click($('.settings-close'));
    expect(s().settingsOpen).toBe(false);
    expect(asked()).toEqual([]);
  });
});

describe('notifications and images', () => {
  it('tests the webhook only with an address, trimmed', async () => {
    await openWith({});
    await section('terminal');
    const url = $<HTMLInputElement>('input[name="webhookUrl"]');
    const test = () => $<HTMLButtonElement>('.webhook-test')!;
    type(url, '   ');
    expect(test().disabled).toBe(true);
    expect($<HTMLInputElement>('input[name="webhookDelayMin"]')!.disabled).toBe(true);
    type(url, ' http://127.0.0.1:9/hook ');
    expect(s().settings?.webhookUrl).toBe(' http://127.0.0.1:9/hook ');
    await click(test());
    expect(sent('send_webhook')).toEqual([{ url: 'http://127.0.0.1:9/hook', text: '[Parlowen] webhook test ✓' }]);
    expect(s().toastMsg).toBe('Test message sent.');
    type($('input[name="webhookRepeatMin"]'), '-3');
    expect(s().settings?.webhookRepeatMin).toBe(0);
  });

  it('keeps the minutes as typed while they are edited and stores the number typed', async () => {
    await openWith({ webhookUrl: 'http://127.0.0.1:9/hook', webhookDelayMin: 5 });
    await section('terminal');
    const delay = () => $<HTMLInputElement>('input[name="webhookDelayMin"]')!;
    type(delay(), '');
    expect([delay().value, s().settings?.webhookDelayMin]).toEqual(['', 0]);
    type(delay(), '15');
    expect([delay().value, s().settings?.webhookDelayMin]).toEqual(['15', 15]);
    type(delay(), '-5');
    expect([delay().value, s().settings?.webhookDelayMin]).toEqual(['-5', 0]);
    act(() => delay().dispatchEvent(new FocusEvent('focusout', { bubbles: true })));
    expect(delay().value).toBe('0');
    type(delay(), '1e3');
    expect(s().settings?.webhookDelayMin).toBe(1000);
  });

  it('names the server of an SSH pane without a host "server" and clears its folder', async () => {
    bridge.handlers['plugin:dialog|confirm'] = () => true;
    bridge.handlers.clear_paste_images = () => 3;
    const pane = newSshPane({ id: 'srv-1', kind: 'ssh', name: 'box', host: '', user: 'u' });
    await openWith({});
    act(() => appStore.setState({ tabs: [{ id: 'tab-1', title: 'box', layout: leaf(pane), activePaneId: pane.id }], activeTabId: 'tab-1' }));
    await section('terminal');
    await click($('.clear-images'));
    expect(sent('plugin:dialog|confirm')[0]).toMatchObject({ message: 'Delete every image uploaded to “server”?' });
    expect(sent('clear_paste_images')).toEqual([{ serverId: 'srv-1' }]);
    expect(s().toastMsg).toBe('3 image(s) deleted');
  });
});

describe('export and import', () => {
  it('runs nothing on Enter in the first export field and one run for two presses', async () => {
    let answer: (path: string | null) => void = () => {};
    bridge.handlers['plugin:dialog|save'] = () => new Promise((res) => (answer = res));
    await openWith({});
    await section('about');
    await click($('.transfer-export'));
    const master = $<HTMLInputElement>('input[name="master"]')!;
    type(master, 'pw');
    master.focus();
    press('Enter');
    type($('input[name="master2"]'), 'pw');
    const run = $<HTMLButtonElement>('.transfer-run')!;
    await act(async () => {
      run.click();
      run.click();
    });
    expect(sent('plugin:dialog|save')).toEqual([
      { defaultPath: 'parlowen-backup.plex', filters: [{ name: 'Parlowen bundle', extensions: ['plex'] }] },
    ]);
    expect(run.disabled).toBe(true);
    await act(async () => answer(null)); // cancelled: nothing written, still open
    expect(sent('export_bundle')).toEqual([]);
    expect(run.disabled).toBe(false);
    expect($<HTMLInputElement>('input[name="master"]')!.value).toBe('pw');

    press('Escape'); // the dialog first
    expect($('.transfer-dialog')).toBeNull();
    expect(s().settingsOpen).toBe(true);
  });
});
