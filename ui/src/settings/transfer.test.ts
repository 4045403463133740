import { describe, expect, it, vi } from 'vitest';
import { translate } from '../i18n/translate';
import { runTransfer, type TransferDeps, type TransferInput, type TransferMode } from './transfer';

function deps(over: Partial<TransferDeps> = {}) {
  const order: string[] = [];
  const toasts: Array<[string, number, string]> = [];
  const d: TransferDeps = {
    t: (k, v) => translate('en', k, v),
    showToast: (text, ms, variant) => {
      order.push('toast');
      toasts.push([text, ms, variant]);
    },
    chooseSavePath: vi.fn(async () => '/tmp/out.plex'),
    chooseOpenPath: vi.fn(async () => '/tmp/in.plex'),
    exportBundle: vi.fn(async () => ({ servers: 2, secrets: 1, keys: 0 })),
    importBundle: vi.fn(async () => ({ added: 1, updated: 2, secrets: 3, keys: 4 })),
    loadConfig: vi.fn(async () => void order.push('loadConfig')),
    ...over,
  };
  return { d, toasts, order };
}

const input = (password: string, confirm = password, includeKeys = true): TransferInput => ({ password, confirm, includeKeys });

describe('checks before anything runs', () => {
  it.each([
    ['export', input(''), 'Enter the master password.'],
    ['import', input(''), 'Enter the master password.'],
    ['export', input('secret', 'Secret'), 'Passwords do not match.'],
    ['export', input('secret ', 'secret'), 'Passwords do not match.'], // never trimmed
  ] as const)('%s of %j is refused', async (mode, typed, text) => {
    const { d, toasts } = deps();
    expect(await runTransfer(mode, typed, d)).toBe('stay');
    expect(toasts).toEqual([[text, 4000, 'warn']]);
    expect(d.chooseSavePath).not.toHaveBeenCalled();
    expect(d.chooseOpenPath).not.toHaveBeenCalled();
  });
});

describe('export', () => {
  it('writes nothing and stays open when the save dialog is cancelled', async () => {
    const { d, toasts } = deps({ chooseSavePath: vi.fn(async () => null) });
    expect(await runTransfer('export', input('pw'), d)).toBe('stay');
    expect(d.exportBundle).not.toHaveBeenCalled();
    expect(toasts).toEqual([]);
  });

  it('passes the password as typed and shows the counts', async () => {
    const { d, toasts } = deps();
    expect(await runTransfer('export', input(' pw ', ' pw ', false), d)).toBe('done');
    expect(d.exportBundle).toHaveBeenCalledWith('/tmp/out.plex', ' pw ', false);
    expect(toasts).toEqual([['Exported — 2 servers, 1 passwords, 0 key files', 6000, 'plain']]);
  });

  it('shows a refusal and stays open', async () => {
    const { d, toasts } = deps({ exportBundle: vi.fn(async () => Promise.reject('write /x: Permission denied')) });
    expect(await runTransfer('export', input('pw'), d)).toBe('stay');
    expect(toasts).toEqual([['write /x: Permission denied', 6000, 'warn']]);
    expect(d.loadConfig).not.toHaveBeenCalled();
  });
});

describe('import', () => {
  it('reloads the configuration, then shows the counts without the key files', async () => {
    const { d, toasts, order } = deps();
    expect(await runTransfer('import', input('pw'), d)).toBe('done');
    expect(d.importBundle).toHaveBeenCalledWith('/tmp/in.plex', 'pw');
    expect(order).toEqual(['loadConfig', 'toast']);
    expect(toasts[0][0]).toBe('Imported — 1 added · 2 updated · 3 passwords restored');
  });

  it('warns with the store\'s reason when passwords could not be stored', async () => {
    const reason = 'keyring set: no Secret Service is available to keep it: no session bus; the secret was not saved';
    const { d, toasts } = deps({
      importBundle: vi.fn(async () => ({ added: 2, updated: 0, secrets: 0, keys: 0, secretsError: reason })),
    });
    expect(await runTransfer('import', input('pw'), d)).toBe('done');
    expect(toasts).toEqual([
      [`Imported — 2 added · 0 updated · 0 passwords restored. Passwords not stored: ${reason}`, 6000, 'warn'],
    ]);
  });

  it.each([
    ['a wrong password', 'wrong master password (or corrupted file)'],
    ['host keys that could not be merged after the servers went in', 'replace /h/known_hosts: No space left on device'],
  ])('after %s reloads what is stored before it shows the error and stays open', async (_name, error) => {
    const { d, toasts, order } = deps({ importBundle: vi.fn(async () => Promise.reject(error)) });
    expect(await runTransfer('import', input('pw'), d)).toBe('stay');
    expect(order).toEqual(['loadConfig', 'toast']);
    expect(toasts).toEqual([[error, 6000, 'warn']]);
  });

  it('does nothing when no file is chosen', async () => {
    const { d, toasts } = deps({ chooseOpenPath: vi.fn(async () => null) });
    expect(await runTransfer('import' as TransferMode, input('pw'), d)).toBe('stay');
    expect(d.importBundle).not.toHaveBeenCalled();
    expect(d.loadConfig).not.toHaveBeenCalled();
    expect(toasts).toEqual([]);
  });
});
