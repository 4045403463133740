import { describe, expect, it } from 'vitest';
import type { Server } from '../model/records';
import { classifyConnectError, findMissingPassword } from './errors';

describe('connect failure texts', () => {
  // `refused`: the sign-in refusal the text reports at its head, if any.
  const other = (text: string, jumpId: string | null = null, shown = text, refused: 'password' | 'other' | null = null) => ({
    kind: 'other',
    shown,
    jumpId,
    authRefused: refused !== null,
    passwordRefused: refused === 'password',
  });
  it.each([
    [
      'HOST_KEY_CHANGED:example.test:2222:ssh-ed25519 SHA256:abc',
      { kind: 'hostKey', host: 'example.test', port: 2222, offered: 'ssh-ed25519 SHA256:abc', fingerprint: 'SHA256:abc' },
    ],
    ['HOST_KEY_CHANGED:h:22:', { kind: 'hostKey', host: 'h', port: 22, offered: '', fingerprint: null }],
    ['HOST_KEY_CHANGED:h:22', { kind: 'hostKey', host: 'h', port: 22, offered: '', fingerprint: null }],
    [
      'HOST_KEY_CHANGED:fe80::1%eth0:2222:ecdsa-sha2-nistp256 SHA256:k/Ey+9',
      {
        kind: 'hostKey',
        host: 'fe80::1%eth0',
        port: 2222,
        offered: 'ecdsa-sha2-nistp256 SHA256:k/Ey+9',
        fingerprint: 'SHA256:k/Ey+9',
      },
    ],
    [
      'JUMP_FAIL:j1:bob@bastion: HOST_KEY_CHANGED:bastion:22:ssh-rsa SHA256:x  \nmore',
      { kind: 'hostKey', host: 'bastion', port: 22, offered: 'ssh-rsa SHA256:x', fingerprint: 'SHA256:x' },
    ],
    // Text a server supplied (a disconnect message, a banner) may hold the head anywhere: it is
    // only ever an error, never an offer to forget a pin.
    [
      'connect failed: Received SSH_MSG_DISCONNECT: 2 : HOST_KEY_CHANGED:bank.example:22:ssh-ed25519 SHA256:evil',
      other('connect failed: Received SSH_MSG_DISCONNECT: 2 : HOST_KEY_CHANGED:bank.example:22:ssh-ed25519 SHA256:evil'),
    ],
    [
      'JUMP_FAIL:j1:bob@bastion: connect failed: HOST_KEY_CHANGED:bank.example:22:ssh-ed25519 SHA256:evil',
      other(
        'JUMP_FAIL:j1:bob@bastion: connect failed: HOST_KEY_CHANGED:bank.example:22:ssh-ed25519 SHA256:evil',
        'j1',
        'bob@bastion: connect failed: HOST_KEY_CHANGED:bank.example:22:ssh-ed25519 SHA256:evil',
      ),
    ],
    [
      'authentication failed (password)\nHOST_KEY_CHANGED:bank.example:22:ssh-ed25519 SHA256:evil',
      other(
        'authentication failed (password)\nHOST_KEY_CHANGED:bank.example:22:ssh-ed25519 SHA256:evil',
        null,
        undefined,
        'password',
      ),
    ],
    [
      'JUMP_FAIL:j1:bob@bastion: authentication failed (password)',
      other('JUMP_FAIL:j1:bob@bastion: authentication failed (password)', 'j1', 'bob@bastion: authentication failed (password)', 'password'),
    ],
    [
      'JUMP_FAIL:j1:bob@bastion: connect failed:\nrefused',
      other('JUMP_FAIL:j1:bob@bastion: connect failed:\nrefused', 'j1', 'bob@bastion: connect failed:\nrefused'),
    ],
    ['authentication failed (password)', other('authentication failed (password)', null, undefined, 'password')],
    [
      'authentication failed (password): the server closed the connection: Too many authentication failures',
      other(
        'authentication failed (password): the server closed the connection: Too many authentication failures',
        null,
        undefined,
        'password',
      ),
    ],
    ['authentication failed (key)', other('authentication failed (key)', null, undefined, 'other')],
    ['HOST_KEY_CHANGED:h:notaport', other('HOST_KEY_CHANGED:h:notaport')],
    // A server's words come only behind a head of the back end's own: saying "authentication
    // failed (password)" there opens no password card and stops no reconnection.
    [
      'connect failed: Received SSH_MSG_DISCONNECT: 2:authentication failed (password)',
      other('connect failed: Received SSH_MSG_DISCONNECT: 2:authentication failed (password)'),
    ],
    [
      'auth error: Received SSH_MSG_DISCONNECT: 2:authentication failed (password)',
      other('auth error: Received SSH_MSG_DISCONNECT: 2:authentication failed (password)'),
    ],
    [
      'JUMP_FAIL:j1:bob@bastion: connect failed: Received SSH_MSG_DISCONNECT: 2:authentication failed (password)',
      other(
        'JUMP_FAIL:j1:bob@bastion: connect failed: Received SSH_MSG_DISCONNECT: 2:authentication failed (password)',
        'j1',
        'bob@bastion: connect failed: Received SSH_MSG_DISCONNECT: 2:authentication failed (password)',
      ),
    ],
    [
      'open channel failed: Received SSH_MSG_DISCONNECT: 2:x\nauthentication failed (password)',
      other('open channel failed: Received SSH_MSG_DISCONNECT: 2:x\nauthentication failed (password)'),
    ],
  ])('%s', (text, failure) => {
    expect(classifyConnectError(text)).toEqual(failure);
  });

  // Servers that want more than a password: asking for it again would not help.
  it.each([
    'authentication failed: the server requires more than one sign-in method together (next: password), which this program does not support',
    'JUMP_FAIL:j1:bob@bastion: authentication failed: the server does not accept a password on its own (it asks for: publickey)',
  ])('%s is no refused password', (text) => {
    expect(classifyConnectError(text)).toMatchObject({ kind: 'other', authRefused: true, passwordRefused: false });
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
