import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { translate } from '../i18n/translate';
import { entryKey, type DirEntry } from './paths';
import { unsafeNameError } from './paneFs';
import { createSftpStore, type SftpCommands, type SftpStore } from './sftpStore';
import type { SftpProgress } from './transfers';

// How long an asynchronous step may take to settle: a hang guard for a busy machine, not a speed
// requirement.
const SETTLE = { timeout: 30_000 };

const HOME = '/home/u';
const LOCAL = '/work';
const SID = 'sftp-session-1';

const file = (dir: string, name: string, size = 10): DirEntry => ({ name, path: `${dir}/${name}`, isDir: false, size, mtime: 1 });
const folder = (dir: string, name: string): DirEntry => ({ name, path: `${dir}/${name}`, isDir: true, size: 0, mtime: 1 });

interface Fake {
  calls: [string, ...unknown[]][];
  remote: Map<string, DirEntry[]>;
  local: Map<string, DirEntry[]>;
  // Failures by command and first path argument.
  failures: Map<string, string>;
  // Held uploads: resolved by the test.
  hold: ((release: () => void) => void) | null;
  // Paths that exist whatever the listings say: a rename onto one is refused unless it may replace.
  taken: Set<string>;
  // How many files a transfer of a path writes (one unless set: a folder may hold more, or none).
  files: Map<string, number>;
  backend: SftpCommands;
}

function fakeBackend(): Fake {
  const f: Fake = {
    calls: [], remote: new Map(), local: new Map(), failures: new Map(), hold: null, taken: new Set(), files: new Map(), backend: null!,
  };
  // Optional arguments left out are not recorded.
  const record = (name: string, ...args: unknown[]) => {
    while (args.length > 0 && args[args.length - 1] === undefined) args.pop();
    f.calls.push([name, ...args]);
  };
  const outcome = async (name: string, key: string) => {
    const failure = f.failures.get(`${name} ${key}`);
    if (failure !== undefined) throw failure;
    return null;
  };
  const renamed = async (from: string, to: string, overwrite?: boolean) => {
    if (f.taken.has(to) && !overwrite) throw `rename ${from}: "${to.split('/').pop()}" already exists`;
    return outcome('rename', from);
  };
  // As the back end does, each file written is told before the call replies.
  const transferred = async (dir: 'up' | 'down', id: string, from: string) => {
    await outcome(dir === 'up' ? 'sftpUpload' : 'sftpDownload', from);
    for (let i = 0; i < (f.files.get(from) ?? 1); i++) {
      store.getState().onFileDone({ id, name: `${from.split('/').pop()}-${i}`, dir, size: 1, ok: true, error: '' });
    }
    return null;
  };
  f.backend = {
    sftpConnect: async (serverId) => (record('sftpConnect', serverId), { id: SID, home: HOME }),
    sftpList: async (id, path, raw) => (record('sftpList', id, path, raw), f.remote.get(raw ?? path) ?? []),
    sftpUpload: async (id, local, remote, localRaw, remoteRaw) => {
      record('sftpUpload', id, local, remote, localRaw, remoteRaw);
      if (f.hold) await new Promise<void>((res) => f.hold!(res));
      return transferred('up', id, local);
    },
    sftpDownload: async (id, remote, local, remoteRaw, localRaw) => (
      record('sftpDownload', id, remote, local, remoteRaw, localRaw), transferred('down', id, remote)
    ),
    sftpMkdir: async (id, path, raw) => (record('sftpMkdir', id, path, raw), null),
    sftpRemove: async (id, path, isDir, raw) => (record('sftpRemove', id, path, isDir, raw), outcome('sftpRemove', path)),
    sftpRename: async (id, from, to, fromRaw, toRaw, overwrite) => (
      record('sftpRename', id, from, to, fromRaw, toRaw, overwrite), renamed(from, to, overwrite)
    ),
    sftpEditOpen: async (id, path, raw) => (record('sftpEditOpen', id, path, raw), await outcome('sftpEditOpen', path), '/tmp/copy'),
    sftpDisconnect: async (id) => (record('sftpDisconnect', id), null),
    localList: async (path, raw) => (record('localList', path, raw), f.local.get(raw ?? path) ?? []),
    localDrives: async () => ['/'],
    localSpecialDirs: async () => ({ home: LOCAL, desktop: null, downloads: null }),
    localMkdir: async (path, raw) => (record('localMkdir', path, raw), null),
    localTrash: async (path, raw) => (record('localTrash', path, raw), outcome('localTrash', path)),
    localRename: async (from, to, fromRaw, toRaw, overwrite) => (
      record('localRename', from, to, fromRaw, toRaw, overwrite), renamed(from, to, overwrite)
    ),
    localReveal: async (path, raw) => (record('localReveal', path, raw), null),
    loadConfig: async () => ({ servers: [{ id: 'srv', name: '', host: 'box.example' }] }),
  };
  return f;
}

let f: Fake;
let asked: string[];
let answer: boolean;
let store: SftpStore;
const s = () => store.getState();
const named = (name: string) => f.calls.filter((c) => c[0] === name);
const statusText = () => translate('en', s().status.key, s().status.values);

async function open(): Promise<void> {
  store = createSftpStore('srv', {
    backend: f.backend,
    confirm: async (message) => (asked.push(message), answer),
    copyText: async () => {},
    t: (key, values) => translate('en', key, values),
    storage: () => ({ getItem: () => null, setItem: () => {} }),
    now: () => Date.now(),
  });
  await s().start();
}

beforeEach(async () => {
  f = fakeBackend();
  f.remote.set(HOME, [folder(HOME, 'docs'), file(HOME, 'a.txt'), file(HOME, 'b.txt')]);
  f.local.set(LOCAL, [file(LOCAL, 'a.txt'), file(LOCAL, 'b.txt'), file(LOCAL, 'c.txt'), file(LOCAL, 'd.txt'), file(LOCAL, 'e.txt')]);
  asked = [];
  answer = true;
  await open();
});

afterEach(() => vi.useRealTimers());

describe('start', () => {
  it('lists the remote home and the local home, and names the server by its host', () => {
    expect([s().sessionId, s().remote.path, s().local.path, s().serverName]).toEqual([SID, HOME, LOCAL, 'box.example']);
    expect(statusText()).toBe('3 items');
    expect(s().remote.sorted.map((e) => e.name)).toEqual(['docs', 'a.txt', 'b.txt']);
  });

  it('drops a session that arrives after the window went', async () => {
    let reply!: (v: { id: string; home: string }) => void;
    f.backend.sftpConnect = () => new Promise((res) => (reply = res));
    f.calls = [];
    const starting = (async () => {
      await open();
    })();
    await s().stop();
    reply({ id: 'late', home: HOME });
    await starting;
    expect(named('sftpDisconnect')).toEqual([['sftpDisconnect', 'late']]);
    expect(s().sessionId).toBeNull();
  });
});

describe('batches', () => {
  it('sends every item when one fails, then shows that failure', async () => {
    f.failures.set(`sftpUpload ${LOCAL}/b.txt`, 'create remote: Permission denied');
    const all = s().local.sorted.map((e) => e.path);
    await s().transfer('up', all);
    expect(named('sftpUpload').map((c) => c[3])).toEqual(['a.txt', 'b.txt', 'c.txt', 'd.txt', 'e.txt'].map((n) => `${HOME}/${n}`));
    // a.txt and b.txt exist remotely: one question for both.
    expect(asked).toEqual(['2 files already exist. Overwrite all?']);
    expect(statusText()).toBe('error: create remote: Permission denied');
    expect([s().busy, s().batch, s().progress]).toEqual([false, null, null]);
    // The remote pane was listed again afterwards.
    expect(named('sftpList').length).toBe(2);
  });

  it('counts the files written when nothing failed', async () => {
    await s().transfer('down', [`${HOME}/b.txt`, `${HOME}/gone.txt`]);
    expect(named('sftpDownload')).toEqual([['sftpDownload', SID, `${HOME}/b.txt`, `${LOCAL}/b.txt`]]);
    expect(statusText()).toBe('✔ downloaded 1 file(s)');
  });

  it('counts every file of a folder, and none of an empty one', async () => {
    f.remote.set(HOME, [folder(HOME, 'docs'), folder(HOME, 'hollow'), file(HOME, 'b.txt')]);
    await s().list('remote', HOME);
    f.files.set(`${HOME}/docs`, 2);
    await s().transfer('down', [`${HOME}/docs`]);
    expect(statusText()).toBe('✔ downloaded 2 file(s)');
    f.files.set(`${HOME}/hollow`, 0);
    await s().transfer('down', [`${HOME}/hollow`, `${HOME}/b.txt`]);
    expect(statusText()).toBe('✔ downloaded 1 file(s)');
    f.local.set(LOCAL, [folder(LOCAL, 'tree')]);
    await s().list('local', LOCAL);
    f.files.set(`${LOCAL}/tree`, 3);
    await s().transfer('up', [`${LOCAL}/tree`]);
    expect(statusText()).toBe('✔ uploaded 3 file(s)');
  });

  it('asks once about one existing name, and Cancel sends nothing', async () => {
    answer = false;
    await s().transfer('down', [`${HOME}/a.txt`]);
    expect(asked).toEqual(['"a.txt" already exists. Overwrite?']);
    expect(named('sftpDownload')).toEqual([]);
    expect(s().busy).toBe(false);
  });

  it("says that nothing was transferred after a no, in place of the last batch's result", async () => {
    const declined = [() => s().transfer('down', [`${HOME}/a.txt`]), () => s().dropUpload(['/drop/a.txt'])];
    for (const send of declined) {
      answer = true;
      await s().transfer('up', [`${LOCAL}/c.txt`]);
      expect(statusText()).toBe('✔ uploaded 1 file(s)');
      answer = false;
      await send();
      expect(statusText()).toBe('nothing was transferred');
    }
    expect([named('sftpDownload').length, named('sftpUpload').length]).toEqual([0, 2]);
  });

  it('never joins a name from the server that could leave the local folder', async () => {
    const hostile = { ...file(HOME, 'x'), name: '../escape', path: `${HOME}/../escape` };
    f.remote.set(HOME, [hostile, file(HOME, 'ok.txt')]);
    await s().list('remote', HOME);
    await s().transfer('down', [hostile.path, `${HOME}/ok.txt`]);
    expect(named('sftpDownload')).toEqual([['sftpDownload', SID, `${HOME}/ok.txt`, `${LOCAL}/ok.txt`]]);
    expect(statusText()).toBe(`error: ${unsafeNameError('../escape')}`);
  });

  it('downloads a remote file on a double-click and opens no editor', async () => {
    await s().open('remote', `${HOME}/b.txt`);
    expect(named('sftpDownload')).toEqual([['sftpDownload', SID, `${HOME}/b.txt`, `${LOCAL}/b.txt`]]);
    expect(named('sftpEditOpen')).toEqual([]);
    await s().open('remote', `${HOME}/docs`);
    expect(s().remote.path).toBe(`${HOME}/docs`);
  });

  it('keeps the window busy while a batch runs, whatever listings end meanwhile', async () => {
    const releases: (() => void)[] = [];
    f.hold = (release) => releases.push(release);
    const batch = s().transfer('up', [`${LOCAL}/c.txt`]);
    await vi.waitFor(() => expect(releases.length).toBe(1), SETTLE);
    await s().onEditUploaded(`${HOME}/a.txt`);
    expect(s().busy).toBe(true);
    // A second batch while busy is ignored.
    await s().transfer('up', [`${LOCAL}/d.txt`]);
    releases[0]();
    await batch;
    expect(named('sftpUpload').length).toBe(1);
    expect(s().busy).toBe(false);
  });

  it('lets the local pane list again and take a new folder while busy, and the remote pane not', async () => {
    const releases: (() => void)[] = [];
    f.hold = (release) => releases.push(release);
    const batch = s().transfer('up', [`${LOCAL}/c.txt`]);
    await vi.waitFor(() => expect(releases.length).toBe(1), SETTLE);
    f.calls = [];
    await s().refresh('remote');
    await s().refresh('local');
    s().openNewFolder('remote');
    s().openNewFolder('local');
    expect(f.calls).toEqual([['localList', LOCAL]]);
    expect([s().remote.newFolder, s().local.newFolder]).toEqual([null, '']);
    releases[0]();
    await batch;
  });
});

describe('files dropped from the file manager', () => {
  it('asks once for the two existing names, and Cancel sends nothing and unlocks the window', async () => {
    answer = false;
    let busyWhileAsked = false;
    const confirm = async (message: string) => {
      busyWhileAsked = s().busy;
      asked.push(message);
      return false;
    };
    store = createSftpStore('srv', {
      backend: f.backend,
      confirm,
      copyText: async () => {},
      t: (key, values) => translate('en', key, values),
      storage: () => ({ getItem: () => null, setItem: () => {} }),
      now: () => Date.now(),
    });
    await s().start();
    await s().dropUpload(['/drop/a.txt', '/drop/new.txt', '/drop/b.txt']);
    expect(asked).toEqual(['2 files already exist. Overwrite all?']);
    expect(busyWhileAsked).toBe(true);
    expect(named('sftpUpload')).toEqual([]);
    expect(s().busy).toBe(false);
  });

  it('uploads each path under its own name into the remote folder', async () => {
    await s().dropUpload(['/drop/new.txt', '/drop/dir/']);
    expect(named('sftpUpload').map((c) => [c[2], c[3]])).toEqual([
      ['/drop/new.txt', `${HOME}/new.txt`],
      ['/drop/dir/', `${HOME}/dir`],
    ]);
    expect(statusText()).toBe('✔ uploaded 2 file(s)');
  });
});

describe('events', () => {
  const progress = (over: Partial<SftpProgress> = {}): SftpProgress => ({
    id: SID, name: 'big.iso', dir: 'up', done: 0, total: 4_000_000, index: 1, count: 1, ...over,
  });

  it('estimates the speed and merges the log rows, on a fake clock', async () => {
    vi.useFakeTimers();
    const releases: (() => void)[] = [];
    f.hold = (release) => releases.push(release);
    const batch = s().transfer('up', [`${LOCAL}/c.txt`]);
    await vi.waitFor(() => expect(releases.length).toBe(1), SETTLE);

    s().onProgress(progress({ done: 0 }));
    vi.advanceTimersByTime(200);
    s().onProgress(progress({ done: 100_000 })); // too soon to measure
    expect(s().speed.bytesPerSec).toBe(0);
    vi.advanceTimersByTime(300);
    s().onProgress(progress({ done: 1_000_000 })); // 1,000,000 bytes in 500 ms
    expect(s().speed.bytesPerSec).toBe(2_000_000);
    vi.advanceTimersByTime(1000);
    s().onProgress(progress({ done: 2_000_000 })); // 1,000,000 bytes/s mixed in
    expect(s().speed.bytesPerSec).toBeCloseTo(0.7 * 2_000_000 + 0.3 * 1_000_000);
    // Another file starts a new baseline without a jump.
    vi.advanceTimersByTime(1000);
    s().onProgress(progress({ name: 'next.bin', done: 10 }));
    expect(s().speed.bytesPerSec).toBeCloseTo(1_700_000);

    expect(s().log.rows.map((r) => [r.name, r.done, r.status])).toEqual([
      ['big.iso', 2_000_000, 'run'],
      ['next.bin', 10, 'run'],
    ]);
    s().onFileDone({ id: SID, name: 'big.iso', dir: 'up', size: 4_000_000, ok: true, error: null });
    s().onFileDone({ id: SID, name: 'next.bin', dir: 'up', size: 50, ok: false, error: 'write stalled — connection lost?' });
    s().onFileDone({ id: SID, name: 'never-seen', dir: 'down', size: 7, ok: true, error: '' });
    expect(s().log.rows).toEqual([
      { seq: 0, name: 'big.iso', dir: 'up', done: 4_000_000, total: 4_000_000, status: 'ok' },
      { seq: 1, name: 'next.bin', dir: 'up', done: 10, total: 4_000_000, status: 'err', error: 'write stalled — connection lost?' },
      { seq: 2, name: 'never-seen', dir: 'down', done: 7, total: 7, status: 'ok' },
    ]);

    releases[0]();
    await batch;
    expect([s().progress, s().speed.bytesPerSec]).toEqual([null, 0]);
  });

  it('ignores the transfer events of another window\'s session', () => {
    const before = store.getState();
    s().onProgress(progress({ id: 'other' }));
    s().onFileDone({ id: 'other', name: 'x', dir: 'up', size: 1, ok: false, error: 'e' });
    expect(store.getState()).toBe(before);
  });

  it('keeps at most 300 log rows', () => {
    for (let i = 0; i < 301; i++) s().onFileDone({ id: SID, name: `f${i}`, dir: 'down', size: 1, ok: true, error: null });
    expect(s().log.rows.length).toBe(300);
    expect(s().log.rows[0].name).toBe('f1');
  });

  it('shows an edit upload in the status line after listing the remote folder again', async () => {
    f.calls = [];
    await s().onEditUploaded(`${HOME}/notes.txt`);
    expect(named('sftpList')).toEqual([['sftpList', SID, HOME]]);
    expect(statusText()).toBe('notes.txt uploaded ✓');
    s().onEditError('create remote: No space left');
    expect(statusText()).toBe('error: create remote: No space left');
  });
});

// Names that are not UTF-8 and the look-alikes that read as they do: every action reaches the
// row it was asked for, through that row's exact bytes.
describe('names that are not UTF-8', () => {
  // "bad\xff.txt" as the listing gives it, beside a file that holds U+FFFD itself.
  const shown = 'bad\uFFFD.txt';
  const raw = (dir: string): DirEntry => ({
    ...file(dir, shown, 23),
    nameRaw: btoa('bad\xff.txt'),
    pathRaw: btoa(`${dir}/bad\xff.txt`),
  });
  const lookAlike = (dir: string) => file(dir, shown, 31);

  beforeEach(async () => {
    f.remote.set(HOME, [lookAlike(HOME), raw(HOME)]);
    f.local.set(LOCAL, [lookAlike(LOCAL), raw(LOCAL)]);
    await s().list('remote', HOME);
    await s().list('local', LOCAL);
    f.calls = [];
  });

  const rawKey = (pane: 'local' | 'remote') => entryKey(s()[pane].entries.find((e) => e.pathRaw !== undefined)!);

  it('keeps the two rows apart in the selection', () => {
    s().click('remote', rawKey('remote'), { shift: false, ctrl: false });
    expect(s().remote.sel.selected).toEqual([rawKey('remote')]);
    s().selectAll('remote');
    expect(s().remote.sel.selected.length).toBe(2);
  });

  it('deletes, renames and edits the row picked, by its raw path', async () => {
    await s().remove('remote', [rawKey('remote')]);
    s().startRename('remote', rawKey('remote'));
    s().setRenameDraft('renamed.txt');
    await s().commitRename();
    await s().editRemote(rawKey('remote'));
    s().startRename('local', rawKey('local'));
    s().setRenameDraft('renamed.txt');
    await s().commitRename();
    await s().remove('local', [rawKey('local')]);
    const p = btoa(`${HOME}/bad\xff.txt`);
    const l = btoa(`${LOCAL}/bad\xff.txt`);
    expect(f.calls.filter((c) => c[0] !== 'sftpList' && c[0] !== 'localList')).toEqual([
      ['sftpRemove', SID, `${HOME}/${shown}`, false, p],
      ['sftpRename', SID, `${HOME}/${shown}`, `${HOME}/renamed.txt`, p, undefined, false],
      ['sftpEditOpen', SID, `${HOME}/${shown}`, p],
      ['localRename', `${LOCAL}/${shown}`, `${LOCAL}/renamed.txt`, l, undefined, false],
      ['localTrash', `${LOCAL}/${shown}`, l],
    ]);
  });

  it('downloads the look-alike first and asks nothing for the row that cannot replace a file', async () => {
    f.local.set(LOCAL, [lookAlike(LOCAL)]);
    await s().list('local', LOCAL);
    answer = false;
    await s().transfer('down', [rawKey('remote')]);
    expect(asked).toEqual([]);
    answer = true;
    f.calls = [];
    await s().transfer('down', [rawKey('remote'), `${HOME}/${shown}`]);
    expect(asked).toEqual([`"${shown}" already exists. Overwrite?`]);
    expect(named('sftpDownload')).toEqual([
      ['sftpDownload', SID, `${HOME}/${shown}`, `${LOCAL}/${shown}`],
      ['sftpDownload', SID, `${HOME}/${shown}`, `${LOCAL}/${shown}`, btoa(`${HOME}/bad\xff.txt`)],
    ]);
  });

  it('uploads a local row under its exact name, and says where a download went under another', async () => {
    await s().transfer('up', [rawKey('local')]);
    expect(asked).toEqual(['"bad\uFFFD.txt" already exists. Overwrite?']);
    expect(named('sftpUpload')).toEqual([
      ['sftpUpload', SID, `${LOCAL}/${shown}`, `${HOME}/${shown}`, btoa(`${LOCAL}/bad\xff.txt`), btoa(`${HOME}/bad\xff.txt`)],
    ]);

    f.backend.sftpDownload = async () => {
      s().onFileDone({ id: SID, name: shown, dir: 'down', size: 23, ok: true, error: '', savedAs: `${LOCAL}/bad\uFFFD (2).txt` });
      return null;
    };
    await s().transfer('down', [rawKey('remote')]);
    expect(statusText()).toBe(
      '✔ downloaded 1 file(s) · saved as "bad\uFFFD (2).txt": its name on the server is not valid UTF-8',
    );
    expect(s().log.rows.at(-1)).toMatchObject({ name: shown, status: 'ok', savedAs: `${LOCAL}/bad\uFFFD (2).txt` });
  });

  it('opens a folder of such a name, climbs out of it, and makes folders in it by raw paths', async () => {
    const dir: DirEntry = { ...folder(HOME, 'sub\uFFFD'), nameRaw: btoa('sub\xfe'), pathRaw: btoa(`${HOME}/sub\xfe`) };
    f.remote.set(HOME, [dir]);
    await s().list('remote', HOME);
    await s().open('remote', entryKey(dir));
    expect(s().remote).toMatchObject({ path: `${HOME}/sub\uFFFD`, pathRaw: btoa(`${HOME}/sub\xfe`) });
    s().openNewFolder('remote');
    s().setNewFolderDraft('remote', 'made');
    await s().commitNewFolder('remote');
    // Its path, edited back to itself, is still that folder.
    s().startPathEdit('remote');
    await s().commitPathEdit();
    await s().goUp('remote');
    expect(s().remote).toMatchObject({ path: HOME, pathRaw: undefined });
    expect(f.calls.filter((c) => c[0] !== 'sftpList' || c[3] !== undefined)).toEqual([
      ['sftpList', SID, `${HOME}/sub\uFFFD`, btoa(`${HOME}/sub\xfe`)],
      ['sftpMkdir', SID, `${HOME}/sub\uFFFD/made`, btoa(`${HOME}/sub\xfe/made`)],
      ['sftpList', SID, `${HOME}/sub\uFFFD`, btoa(`${HOME}/sub\xfe`)],
      ['sftpList', SID, `${HOME}/sub\uFFFD`, btoa(`${HOME}/sub\xfe`)],
    ]);
    expect(named('sftpList').at(-1)).toEqual(['sftpList', SID, HOME]);
  });
});

describe('a server that stops answering, and a changed host key', () => {
  it('says that reopening the window connects again', async () => {
    f.failures.set(`sftpRemove ${HOME}/a.txt`, 'remove: timed out');
    await s().remove('remote', [`${HOME}/a.txt`]);
    expect(statusText()).toBe(
      'error: remove: timed out — the server has stopped answering. Close this window and open it again to connect anew.',
    );
    // A folder's files, the last of which stalled.
    f.failures.set(`sftpDownload ${HOME}/b.txt`, '2 file(s) failed — read stalled — connection lost?');
    await s().transfer('down', [`${HOME}/b.txt`]);
    expect(statusText()).toMatch(/^error: 2 file\(s\) failed — read stalled — connection lost\? — the server has stopped/);
    f.failures.set(`sftpRemove ${HOME}/b.txt`, 'remove: Permission denied');
    await s().remove('remote', [`${HOME}/b.txt`]);
    expect(statusText()).toBe('error: remove: Permission denied');
  });

  it('tells a changed host key readably, and where to trust the new one', async () => {
    f.backend.sftpConnect = async () => {
      throw 'HOST_KEY_CHANGED:127.0.0.1:43771:ssh-ed25519 SHA256:Y2hhbmdlZCBrZXkgb2YgdGhlIHRlc3Qgc2VydmVyISE';
    };
    await open();
    expect(statusText()).toBe(
      'The host key of 127.0.0.1:43771 has changed; the server now offers ssh-ed25519 SHA256:Y2hhbmdlZCBrZXkgb2YgdGhlIHRlc3Qgc2VydmVyISE. ' +
        'Connect to this server from the main window to check and trust the new key there, then open this window again.',
    );
    expect(s().sessionId).toBeNull();
  });
});

describe('closing', () => {
  it('asks first while files are open for editing, saying how many', async () => {
    expect(await s().confirmClose()).toBe(true);
    f.failures.set(`sftpEditOpen ${HOME}/b.txt`, 'open remote: Permission denied');
    await s().editRemote(`${HOME}/b.txt`);
    expect(await s().confirmClose()).toBe(true);
    expect(asked).toEqual([]);

    await s().editRemote(`${HOME}/a.txt`);
    await s().editRemote(`${HOME}/a.txt`);
    answer = false;
    expect(await s().confirmClose()).toBe(false);
    answer = true;
    expect(await s().confirmClose()).toBe(true);
    const question =
      '2 file(s) opened from this window are still open for editing. Once the window closes, saves made in the editor are ' +
      'no longer uploaded to the server. Close the window?';
    expect(asked).toEqual([question, question]);
  });
});

describe('deleting, trashing, renaming', () => {
  it('deletes remote entries with their kinds, goes on past a failure and shows it', async () => {
    f.failures.set(`sftpRemove ${HOME}/docs`, 'rmdir: Failure');
    await s().remove('remote', [`${HOME}/docs`, `${HOME}/a.txt`]);
    expect(asked).toEqual(['Delete 2 selected items?']);
    expect(named('sftpRemove')).toEqual([
      ['sftpRemove', SID, `${HOME}/docs`, true],
      ['sftpRemove', SID, `${HOME}/a.txt`, false],
    ]);
    expect(statusText()).toBe('error: rmdir: Failure');
  });

  it('moves local entries to the Trash and counts them', async () => {
    await s().remove('local', [`${LOCAL}/a.txt`]);
    expect(asked).toEqual(['Move "a.txt" to the Trash?']);
    expect(statusText()).toBe('moved 1 item(s) to the Trash');
  });

  it('renames only to a new, non-empty name', async () => {
    s().startRename('remote', `${HOME}/a.txt`);
    s().setRenameDraft('  a.txt ');
    await s().commitRename();
    s().startRename('remote', `${HOME}/a.txt`);
    s().setRenameDraft(' z.txt ');
    await s().commitRename();
    expect(named('sftpRename')).toEqual([['sftpRename', SID, `${HOME}/a.txt`, `${HOME}/z.txt`, undefined, undefined, false]]);
  });

  it('sends nothing for a name left as it was, blanks at its ends and all', async () => {
    f.remote.set(HOME, [file(HOME, ' lead'), file(HOME, 'trail ')]);
    f.local.set(LOCAL, [file(LOCAL, ' lead')]);
    await s().list('remote', HOME);
    await s().list('local', LOCAL);
    for (const [pane, key] of [['remote', `${HOME}/ lead`], ['remote', `${HOME}/trail `], ['local', `${LOCAL}/ lead`]] as const) {
      s().startRename(pane, key);
      await s().commitRename(); // Enter without typing
    }
    expect([...named('sftpRename'), ...named('localRename')]).toEqual([]);
    // What the user typed is trimmed.
    s().startRename('remote', `${HOME}/trail `);
    s().setRenameDraft('trailing ');
    await s().commitRename();
    expect(named('sftpRename')).toEqual([['sftpRename', SID, `${HOME}/trail `, `${HOME}/trailing`, undefined, undefined, false]]);
  });

  // A rename as either pane sends it: the target, and whether it may be replaced.
  const renames = (command: string) => named(command).map((c) => [c[c.length - 4], c[c.length - 1]]);
  const renameTo = async (pane: 'local' | 'remote', dir: string, name: string) => {
    s().startRename(pane, `${dir}/a.txt`);
    s().setRenameDraft(name);
    await s().commitRename();
  };

  it.each([
    ['local', LOCAL, 'localRename'],
    ['remote', HOME, 'sftpRename'],
  ] as const)('asks before a %s rename replaces a listed file: No sends nothing, Yes replaces', async (pane, dir, command) => {
    answer = false;
    await renameTo(pane, dir, 'b.txt');
    expect(asked).toEqual(['"b.txt" already exists. Overwrite?']);
    expect(named(command)).toEqual([]);
    answer = true;
    await renameTo(pane, dir, 'b.txt');
    expect(renames(command)).toEqual([[`${dir}/b.txt`, true]]);
    // A free name asks nothing and may replace nothing.
    await renameTo(pane, dir, 'new.txt');
    expect(asked.length).toBe(2);
    expect(renames(command)).toEqual([[`${dir}/b.txt`, true], [`${dir}/new.txt`, false]]);
  });

  it.each([
    ['local', LOCAL, 'localRename'],
    ['remote', HOME, 'sftpRename'],
  ] as const)('asks when a %s name was taken after the listing, and shows other refusals', async (pane, dir, command) => {
    // Made since the pane was listed: the rename is refused, and the listing read again shows why.
    f.taken.add(`${dir}/late.txt`);
    const listing = pane === 'local' ? f.local : f.remote;
    listing.set(dir, [...(listing.get(dir) ?? []), file(dir, 'late.txt')]);
    await renameTo(pane, dir, 'late.txt');
    expect(asked).toEqual(['"late.txt" already exists. Overwrite?']);
    expect(renames(command)).toEqual([[`${dir}/late.txt`, false], [`${dir}/late.txt`, true]]);

    // A refusal with the name still free is shown as it came, with no question.
    f.calls = [];
    f.failures.set(`rename ${dir}/a.txt`, 'rename: Permission denied');
    await renameTo(pane, dir, 'other.txt');
    expect(asked.length).toBe(1);
    expect(renames(command)).toEqual([[`${dir}/other.txt`, false]]);
    expect(statusText()).toBe('error: rename: Permission denied');
  });

  it('climbs no higher than the roots', async () => {
    f.local.set('/', []);
    await s().list('local', '/');
    await s().list('remote', '/');
    f.calls = [];
    await s().goUp('local');
    await s().goUp('remote');
    expect(f.calls).toEqual([]);
  });
});
