import { describe, expect, it } from 'vitest';
import { newAdhocEntry, parseQuickConnect } from './serverEntries';

describe('parseQuickConnect', () => {
  it.each([
    ['alice@example.org:2222', { user: 'alice', host: 'example.org', port: 2222 }],
    ['alice@example.org', { user: 'alice', host: 'example.org', port: 22 }],
    ['  root@10.0.0.5  ', { user: 'root', host: '10.0.0.5', port: 22 }],
    ['a@h:99999', { user: 'a', host: 'h', port: 99999 }],
    ['example.org', null],
    ['a@b@c', null],
    ['a@h:', null],
    ['a@h:22x', null],
    // Digits only: none of these is read as a port.
    ['a@h:1e3', null],
    ['a@h:22.0', null],
    ['a@h:0x16', null],
    ['a@h:+22', null],
    ['a@h:２２', null],
    ['a b@h', null],
    ['a@h h', null],
    ['@h', null],
    ['a@', null],
    ['', null],
  ])('%j gives %j', (text, target) => {
    expect(parseQuickConnect(text)).toEqual(target);
  });

  it('numbers ad-hoc entries per page and names them user@host', () => {
    const first = newAdhocEntry({ user: 'u', host: 'h1', port: 2200 });
    const second = newAdhocEntry({ user: 'u', host: 'h1', port: 22 });
    expect(first).toMatchObject({ id: 'adhoc-1-h1', kind: 'ssh', name: 'u@h1', host: 'h1', port: 2200, auth: 'password' });
    expect(second.id).toBe('adhoc-2-h1');
  });
});
