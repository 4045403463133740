// @vitest-environment jsdom
import { act } from 'react';
import { createRoot } from 'react-dom/client';
import { afterEach, expect, it, vi } from 'vitest';
import SftpWindow from '../SftpWindow';
import { translate } from '../i18n/translate';
import { appStore } from '../store/appStore';

// How long an asynchronous step may take to settle: a hang guard for a busy machine, not a speed
// requirement.
const SETTLE = { timeout: 30_000 };

const log = vi.hoisted(() => ({
  order: [] as string[],
  close: null as null | (() => void),
  releaseUpload: null as null | (() => void),
  answers: [] as boolean[],
}));

vi.mock('../bridge/backend', async (importOriginal) => {
  const real = await importOriginal<typeof import('../bridge/backend')>();
  const entry = (dir: string, name: string) => ({ name, path: `${dir}/${name}`, isDir: false, size: 5, mtime: 0 });
  return {
    ...real,
    backend: {
      ...real.backend,
      sftpConnect: async () => ({ id: 'sid', home: '/home/u' }),
      sftpList: async () => [entry('/home/u', 'remote.txt')],
      sftpUpload: () => {
        log.order.push('upload');
        // Never finishes on its own: the window closes while it runs.
        return new Promise((res) => (log.releaseUpload = () => res(null)));
      },
      sftpDisconnect: async () => void log.order.push('disconnect'),
      sftpEditOpen: async () => (log.order.push('edit'), '/tmp/parlowen-edit/x/remote.txt'),
      loadConfig: async () => ({ servers: [] }),
      localDrives: async () => ['/'],
      localSpecialDirs: async () => ({ home: '/work', desktop: null, downloads: null }),
      localList: async () => [entry('/work', 'local.txt')],
    },
  };
});

vi.mock('../interaction/confirm', () => ({
  confirmDialog: async (message: string) => {
    log.order.push(`ask: ${message}`);
    return log.answers.shift() ?? false;
  },
}));

vi.mock('../bridge/transport', async (importOriginal) => {
  const real = await importOriginal<typeof import('../bridge/transport')>();
  return { ...real, listen: async () => () => {} };
});

vi.mock('../bridge/host', async (importOriginal) => {
  const real = await importOriginal<typeof import('../bridge/host')>();
  return {
    ...real,
    onDragDrop: async () => () => {},
    appWindow: {
      ...real.appWindow,
      onCloseRequested: async (handler: () => void) => {
        log.close = handler;
        return () => void log.order.push('release close');
      },
      destroy: async () => void log.order.push('destroy'),
    },
  };
});

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

const container = document.createElement('div');
document.body.append(container);
const root = createRoot(container);

afterEach(() => {
  act(() => root.render(null));
  log.order = [];
});

it('drops its session before it goes when closed during a transfer', async () => {
  await act(async () => root.render(<SftpWindow serverId="srv" />));
  await act(() => vi.waitFor(() => expect(container.querySelectorAll('.sftp-row').length).toBe(2), SETTLE));

  const localRow = container.querySelector('[data-pane="local"] .sftp-row')!;
  await act(async () => localRow.dispatchEvent(new MouseEvent('dblclick', { bubbles: true })));
  await act(() => vi.waitFor(() => expect(log.order).toEqual(['upload']), SETTLE));

  await act(async () => log.close!());
  await act(() => vi.waitFor(() => expect(log.order).toEqual(['upload', 'release close', 'disconnect', 'destroy']), SETTLE));
  await act(async () => {
    log.releaseUpload!();
    await new Promise((res) => setTimeout(res, 10));
  });
});

it('asks before closing while a file is open for editing, and stays open on a no', async () => {
  await act(async () => root.render(<SftpWindow serverId="srv" />));
  await act(() => vi.waitFor(() => expect(container.querySelectorAll('.sftp-row').length).toBe(2), SETTLE));
  const edit = container.querySelector<HTMLButtonElement>('[data-pane="remote"] [data-action="edit"]')!;
  await act(async () => edit.click());
  await act(() => vi.waitFor(() => expect(log.order).toEqual(['edit']), SETTLE));

  const question = `ask: ${translate(appStore.getState().locale, 'sftp.closeWithEdits', { n: 1 })}`;
  log.answers = [false, true];
  await act(async () => log.close!());
  await act(() => vi.waitFor(() => expect(log.order).toEqual(['edit', question]), SETTLE));
  // Still holding the next request, which asks again.
  await act(async () => log.close!());
  await act(() =>
    vi.waitFor(() => expect(log.order).toEqual(['edit', question, question, 'release close', 'disconnect', 'destroy']), SETTLE),
  );
});
