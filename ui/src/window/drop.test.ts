import { describe, expect, it } from 'vitest';
import type { Pane } from '../layout/tree';
import { handleDroppedPaths, isImagePath, type DropDeps, type DropMessage } from './drop';

describe('image path test', () => {
  it.each([
    ['/home/me/shot.png', true],
    ['C:/Shots/SHOT.PNG', true],
    ['a.tif', true],
    ['a.tiff', true],
    ['a.jpeg', true],
    ['a.avif', true],
    ['a.ico', true],
    ['notes.png.txt', false],
    ['report.pdf', false],
    ['png', false],
  ])('%s → %s', (path, image) => {
    expect(isImagePath(path)).toBe(image);
  });
});

const sshPane: Pane = { id: 'pane-1', kind: 'ssh', serverId: 'srv-1', title: 'web', status: 'connected', sessionId: 's-1' };
const localPane: Pane = { id: 'pane-2', kind: 'local', title: 'Local', status: 'connected', sessionId: 's-2' };

function setup(pane: Pane | undefined, fail: Record<string, string> = {}) {
  const shown: DropMessage[] = [];
  const uploads: [string, string | undefined][] = [];
  const typed: [string, string][] = [];
  const deps: DropDeps = {
    target: () => pane,
    liveSession: (p) => (p.status === 'connected' && p.sessionId ? p.sessionId : null),
    upload: async (path, serverId) => {
      uploads.push([path, serverId]);
      if (fail[path]) throw fail[path];
      return serverId ? `/tmp/paste/${path.split('/').pop()}` : path;
    },
    typePath: (s, p) => void typed.push([s, p]),
    t: (key, values) => (values ? `${key} ${JSON.stringify(values)}` : key),
    show: (m) => void shown.push(m),
  };
  return { deps, shown, uploads, typed };
}

describe('dropping files', () => {
  it.each([
    [undefined, 'drop.none'],
    [[], 'drop.none'],
    [['/a/notes.txt', '/a/doc.pdf'], 'drop.notImage'],
  ])('%j shows %s and uploads nothing', async (paths, key) => {
    const s = setup(sshPane);
    await handleDroppedPaths(paths, s.deps);
    expect(s.shown).toEqual([{ text: key, ms: 3000 }]);
    expect(s.uploads).toEqual([]);
  });

  it.each([
    ['no tab', undefined],
    ['a pane without a session yet', { ...sshPane, status: 'connecting', sessionId: undefined }],
    ['a pane whose session ended', { ...sshPane, status: 'closed' }],
  ] as const)('on %s asks for a connected tab', async (_what, pane) => {
    const s = setup(pane as Pane | undefined);
    await handleDroppedPaths(['/a/x.png'], s.deps);
    expect(s.shown).toEqual([{ text: 'drop.noSession', ms: 3000 }]);
    expect(s.uploads).toEqual([]);
  });

  it('uploads images of an SSH pane with its server id, in order, and types each path', async () => {
    const s = setup(sshPane);
    await handleDroppedPaths(['/a/one.png', '/a/readme.md', '/a/two.JPG'], s.deps);
    expect(s.uploads).toEqual([
      ['/a/one.png', 'srv-1'],
      ['/a/two.JPG', 'srv-1'],
    ]);
    expect(s.typed).toEqual([
      ['s-1', '/tmp/paste/one.png'],
      ['s-1', '/tmp/paste/two.JPG'],
    ]);
    expect(s.shown).toEqual([
      { text: 'paste.uploading', ms: null },
      { text: 'drop.done {"n":2}', ms: 3000 },
    ]);
  });

  it('uploads for a local pane without a server id', async () => {
    const s = setup(localPane);
    await handleDroppedPaths(['/a/my shot.png'], s.deps);
    expect(s.uploads).toEqual([['/a/my shot.png', undefined]]);
    expect(s.typed).toEqual([['s-2', '/a/my shot.png']]);
  });

  it('stops at the first failed upload: earlier paths stay typed, later ones are not tried', async () => {
    const s = setup(sshPane, { '/a/2.png': 'sftp: permission denied' });
    await handleDroppedPaths(['/a/1.png', '/a/2.png', '/a/3.png'], s.deps);
    expect(s.uploads.map(([p]) => p)).toEqual(['/a/1.png', '/a/2.png']);
    expect(s.typed).toEqual([['s-1', '/tmp/paste/1.png']]);
    expect(s.shown.at(-1)).toEqual({ text: 'paste.failed {"err":"sftp: permission denied"}', ms: 5000 });
  });
});
