import { describe, expect, it } from 'vitest';
import type { Server } from '../store/records';
import { classifyConnectError, findMissingPassword } from './errors';

describe('connect failure texts', () => {
  it.each([
    [
      'HOST_KEY_CHANGED:example.test:2222:ssh-ed25519 SHA256:abc',
      { kind: 'hostKey', host: 'example.test', port: 2222, offered: 'ssh-ed25519 SHA256:abc' },
    ],
    ['HOST_KEY_CHANGED:h:22:', { kind: 'hostKey', host: 'h', port: 22, offered: '' }],
    ['HOST_KEY_CHANGED:h:22', { kind: 'hostKey', host: 'h', port: 22, offered: '' }],
    [
      'JUMP_FAIL:j1:bob@bastion: HOST_KEY_CHANGED:bastion:22:ssh-rsa SHA256:x  \nmore',
      { kind: 'hostKey', host: 'bastion', port: 22, offered: 'ssh-rsa SHA256:x' },
    ],
    [
      'JUMP_FAIL:j1:bob@bastion: authentication failed (password)',
      { kind: 'other', shown: 'bob@bastion: authentication failed (password)', jumpId: 'j1', passwordRefused: true },
    ],
    [
      'JUMP_FAIL:j1:bob@bastion: connect failed:\nrefused',
      { kind: 'other', shown: 'bob@bastion: connect failed:\nrefused', jumpId: 'j1', passwordRefused: false },
    ],
    [
      'authentication failed (password)',
      { kind: 'other', shown: 'authentication failed (password)', jumpId: null, passwordRefused: true },
    ],
    [
      'authentication failed (key)',
      { kind: 'other', shown: 'authentication failed (key)', jumpId: null, passwordRefused: false },
    ],
    ['HOST_KEY_CHANGED:h:notaport', { kind: 'other', shown: 'HOST_KEY_CHANGED:h:notaport', jumpId: null, passwordRefused: false }],
  ])('%s', (text, failure) => {
    expect(classifyConnectError(text)).toEqual(failure);
  });
});

describe('findMissingPassword', () => {
  const srv = (id: string, auth: Server['auth'], jump: string | null = null): Server => ({ id, kind: 'ssh', name: id, auth, jump });
  const servers = [
    srv('pw', 'password', 'j1'),
    srv('j1', 'key', 'j2'),
    srv('j2', 'password'),
    srv('loopA', 'key', 'loopB'),
    srv('loopB', 'key', 'loopA'),
    srv('dangling', 'key', 'nowhere'),
  ];
  const secrets = (stored: string[], failing: string[] = []) => (id: string) =>
    failing.includes(id) ? Promise.reject('keyring: locked') : Promise.resolve(stored.includes(id));

  it.each([
    ['own password missing', 'pw', undefined, [], { id: 'pw', jump: false }],
    ['own password given, jump password missing', 'pw', 'typed', [], { id: 'j2', jump: true }],
    ['everything stored', 'pw', undefined, ['pw', 'j2'], null],
    ['given password plus stored jump', 'pw', 'typed', ['j2'], null],
    ['key auth with a chain that loops', 'loopA', undefined, [], null],
    ['a jump id that names nothing', 'dangling', undefined, [], null],
  ])('%s', async (_, id, password, stored, want) => {
    const server = servers.find((s) => s.id === id)!;
    const got = await findMissingPassword(server, password, servers, secrets(stored as string[]));
    expect(got && { id: got.server.id, jump: got.jump }).toEqual(want);
  });

  it('counts a failed lookup as a stored secret', async () => {
    const server = servers[0];
    expect(await findMissingPassword(server, undefined, servers, secrets([], ['pw', 'j2']))).toBeNull();
  });
});
