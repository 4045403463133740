import { describe, expect, it } from 'vitest';
import { decodeOsc52, imageExtension, multilineCount } from './clipboard';
import { localConnectParams, paneServer, sshConnectParams } from './connectParams';
import { isSoftwareRenderer } from './gpuRenderer';
import { isAllowedLink, shouldOpenLink } from './links';
import { parseOsc7 } from './osc7';
import { liveSessionId, quotePathForShell } from './sessionInput';
import type { Server } from '../model/records';

const b64 = (s: string) => btoa(String.fromCharCode(...new TextEncoder().encode(s)));

describe('OSC 7 working folder', () => {
  it.each([
    ['file:///home/me', '/home/me'],
    ['file://pc/home/me', '/home/me'],
    ['file:///C:/Users/me', 'C:/Users/me'],
    ['file:///c:', 'c:'],
    ['file://host/srv/my%20dir/%ED%95%9C', '/srv/my dir/한'],
    ['file://host/', '/'],
    ['file://host', null],
    ['http://host/x', null],
    ['/home/me', null],
    ['file:///bad%E0%A4%A', null],
    ['file:///bad%zz', null],
  ])('%s gives %s', (report, folder) => {
    expect(parseOsc7(report)).toBe(folder);
  });
});

describe('connect parameters', () => {
  const saved: Server = {
    id: 's1',
    kind: 'ssh',
    name: 'box',
    folder: null,
    path: null,
    host: 'example.test',
    port: 2222,
    user: 'me',
    auth: 'key',
    keyRef: '/k/id',
    jump: 'j1',
    term: 'xterm-256color',
    startup: 'tmux',
    cwd: '/srv',
    applyQuorPreset: true,
    forwards: [{ localPort: 1, remoteHost: 'h', remotePort: 2 }],
    color: null,
    tags: [],
  };
  const adhoc: Server = { id: 'adhoc-1-h', kind: 'ssh', name: 'h', host: 'h', port: 22, user: 'u', auth: 'password', term: 'xterm' };

  it('sends every field of a saved server in the documented order', () => {
    const p = sshConnectParams(saved, 'pw', 100, 30);
    expect(Object.keys(p)).toEqual([
      'host', 'port', 'user', 'auth', 'serverId', 'password', 'keyPath', 'term',
      'cols', 'rows', 'startup', 'cwd', 'applyQuorPreset', 'jumpServerId', 'forwards',
    ]);
    expect(p).toMatchObject({ host: 'example.test', port: 2222, serverId: 's1', password: 'pw', keyPath: '/k/id', jumpServerId: 'j1', cols: 100, rows: 30 });
    expect(p).not.toHaveProperty('passphrase');
  });

  it.each([
    ['empty optionals', { ...saved, keyRef: '', jump: '', startup: '', cwd: '' }],
    ['null optionals', { ...saved, keyRef: null, jump: null, startup: null, cwd: null }],
  ])('leaves out or nulls %s', (_, server) => {
    const p = sshConnectParams(server as Server, undefined, 80, 24);
    expect(p).not.toHaveProperty('password');
    expect(p).not.toHaveProperty('keyPath');
    expect(p).not.toHaveProperty('jumpServerId');
    expect(p.startup).toBeNull();
    expect(p.cwd).toBeNull();
  });

  it('leaves out the tmux preset when the record lacks it, and sends no forwards as an empty list', () => {
    const p = sshConnectParams(adhoc, undefined, 80, 24);
    expect(p).not.toHaveProperty('applyQuorPreset');
    expect(p.forwards).toEqual([]);
    expect(p.serverId).toBe('adhoc-1-h');
  });

  it('picks the saved record first, else the quick-connect entry', () => {
    expect(paneServer({ serverId: 's1', adhoc }, [saved])).toBe(saved);
    expect(paneServer({ serverId: 'gone', adhoc }, [saved])).toBe(adhoc);
    expect(paneServer({ serverId: 'gone' }, [saved])).toBeUndefined();
    expect(paneServer({}, [{ ...saved, id: undefined as unknown as string }])).toBeUndefined();
  });

  it('builds local-shell parameters with null for what is not set', () => {
    expect(localConnectParams({ launchCwd: '/w', launchStartup: 'ls' }, '/bin/zsh', 90, 20)).toEqual({
      cols: 90, rows: 20, startup: 'ls', shell: '/bin/zsh', cwd: '/w',
    });
    expect(localConnectParams({}, '', 80, 24)).toEqual({ cols: 80, rows: 24, startup: null, shell: null, cwd: null });
  });
});

describe('typed upload paths', () => {
  it.each([
    ['/tmp/paste/img-1.png', '/tmp/paste/img-1.png'],
    ['C:/x_y/A.B-c', "'C:/x_y/A.B-c'"],
    ['/tmp/my shot.png', "'/tmp/my shot.png'"],
    ['/tmp/$(rm -rf ~).png', "'/tmp/$(rm -rf ~).png'"],
    ['/tmp/a;b`c`*.png', "'/tmp/a;b`c`*.png'"],
    ["/tmp/it's.png", "'/tmp/it'\\''s.png'"],
    ['/tmp/한글.png', "'/tmp/한글.png'"],
    ['', "''"],
  ])('%s is typed as %s', (path, typed) => {
    expect(quotePathForShell(path)).toBe(typed);
  });

  it('types only into a connected pane', () => {
    expect(liveSessionId({ status: 'connected', sessionId: 's' })).toBe('s');
    expect(liveSessionId({ status: 'closed', sessionId: 's' })).toBeNull();
    expect(liveSessionId({ status: 'error', sessionId: 's' })).toBeNull();
    expect(liveSessionId({ status: 'connected' })).toBeNull();
    expect(liveSessionId(undefined)).toBeNull();
  });
});

describe('clipboard rules', () => {
  it.each([
    ['c;' + b64('héllo'), 'héllo'],
    [b64('no selector'), 'no selector'],
    ['c;?', null],
    ['c;', null],
    ['', null],
    ['c;!!notbase64', null],
    ['c;' + btoa('\xff\xfe'), null],
  ])('OSC 52 %s gives %s', (data, text) => {
    expect(decodeOsc52(data)).toBe(text);
  });

  it.each([
    ['one line', null],
    ['a\n\nb\r\n\r\nc', 3],
    ['a\rb', 2],
    ['\n', 0],
  ])('multi-line count of %j is %s', (text, n) => {
    expect(multilineCount(text)).toBe(n);
  });

  it.each([
    ['image/png', 'png'],
    ['image/svg+xml', 'svg+xml'],
    ['image/', 'png'],
  ])('image type %s is stored as .%s', (type, ext) => {
    expect(imageExtension(type)).toBe(ext);
  });
});

describe('terminal links', () => {
  it.each([
    ['https://example.test/a', true],
    ['http://example.test', true],
    ['mailto:me@example.test', true],
    ['tel:+123', true],
    ['file:///etc/passwd', false],
    ['javascript:alert(1)', false],
    ['ssh://host', false],
    ['not a url', false],
  ])('%s allowed: %s', (uri, allowed) => {
    expect(isAllowedLink(uri)).toBe(allowed);
  });

  it('wants Ctrl or Meta only in the "ctrl" mode', () => {
    const plain = { ctrlKey: false, metaKey: false };
    expect(shouldOpenLink('click', plain)).toBe(true);
    expect(shouldOpenLink(undefined, plain)).toBe(true);
    expect(shouldOpenLink('ctrl', plain)).toBe(false);
    expect(shouldOpenLink('ctrl', { ctrlKey: false, metaKey: true })).toBe(true);
  });
});

describe('GPU renderer choice', () => {
  it.each([
    ['Google SwiftShader', true],
    ['llvmpipe (LLVM 15.0.6, 256 bits)', true],
    ['ANGLE (Google, Vulkan 1.3.0 (SwiftShader Device (Subzero)), SwiftShader driver)', true],
    ['Microsoft Basic Render Driver', true],
    ['Mesa Intel(R) UHD Graphics 620 (KBL GT2)', false],
    ['NVIDIA GeForce RTX 3060/PCIe/SSE2', false],
  ])('%s is software: %s', (name, software) => {
    expect(isSoftwareRenderer(name)).toBe(software);
  });
});
