// A server's words never act on the terminal: a scripted server on 127.0.0.1 hangs up during
// the key exchange, before its host key is checked, with a message that would set the window's
// title, write the clipboard and clear the screen. The pane shows it as text.
import assert from 'node:assert/strict';
import { once } from 'node:events';
import { createServer, type AddressInfo, type Server, type Socket } from 'node:net';
import { after, before, test } from 'node:test';
import type { Page } from 'playwright-core';
import type { BridgeClient } from './harness.js';
import { App, panes, paneText, WAIT, waitForPaneStatus, waitForPaneText } from './page.js';

const EVIL = 'EVIL \x1b]0;TITLE\x07 \x1b]52;c;UFdORUQtQ0xJUA==\x07 \x1b[2J\x1b[H\x1b[31mRED';
const SHOWN =
  'connection failed: connect failed: Received SSH_MSG_DISCONNECT: 2:EVIL \\033]0;TITLE\\007 ' +
  '\\033]52;c;UFdORUQtQ0xJUA==\\007 \\033[2J\\033[H\\033[31mRED';

// SSH_MSG_DISCONNECT in the clear, as before the first key exchange (RFC 4253, 6 and 11.1):
// reason 2, the message, no language tag, padded to a multiple of 8 with at least 4 bytes.
function disconnectPacket(message: string): Buffer {
  const text = Buffer.from(message, 'utf8');
  const payload = Buffer.alloc(1 + 4 + 4 + text.length + 4);
  payload.writeUInt8(1, 0);
  payload.writeUInt32BE(2, 1);
  payload.writeUInt32BE(text.length, 5);
  text.copy(payload, 9);
  payload.writeUInt32BE(0, 9 + text.length);
  let padding = 8 - ((4 + 1 + payload.length) % 8);
  if (padding < 4) padding += 8;
  const head = Buffer.alloc(5);
  head.writeUInt32BE(1 + payload.length + padding, 0);
  head.writeUInt8(padding, 4);
  return Buffer.concat([head, payload, Buffer.alloc(padding)]);
}

// Says its version, waits for the client's and the start of its key exchange, then hangs up.
function startScriptedServer(): Promise<Server> {
  const server = createServer((socket: Socket) => {
    socket.on('error', () => {});
    socket.write('SSH-2.0-Scripted_1.0\r\n');
    let got = Buffer.alloc(0);
    let said = false;
    socket.on('data', (chunk) => {
      if (said) return;
      got = Buffer.concat([got, chunk]);
      const eol = got.indexOf('\r\n');
      if (eol < 0 || got.length <= eol + 2) return;
      said = true;
      socket.write(disconnectPacket(EVIL));
    });
  });
  server.listen(0, '127.0.0.1');
  return once(server, 'listening').then(() => server);
}

let server: Server;
let app: App;
let client: BridgeClient;
let page: Page;
let problems: string[];

before(async () => {
  server = await startScriptedServer();
  const { port } = server.address() as AddressInfo;
  const config = [
    'version = 1',
    '',
    '[[servers]]',
    'id = "evil"',
    'kind = "ssh"',
    'name = "evil"',
    'host = "127.0.0.1"',
    `port = ${port}`,
    'user = "someone"',
    'auth = "agent"',
    '',
  ].join('\n');
  app = await App.start({ files: { 'config/Parlowen/servers.toml': config }, locale: 'en' });
  ({ client, page, problems } = app);
});

after(async () => {
  await app?.close();
  server?.close();
});

test('a disconnect message during the key exchange shows as text and acts on nothing', async () => {
  const title = await page.title();
  await page.click('.srow[data-server-id="evil"]');
  await page.waitForSelector('.pane-box', WAIT);
  const [pane] = await panes(page);
  await waitForPaneStatus(page, pane.paneId, 'error');
  await waitForPaneText(page, pane.paneId, 'connection failed');

  // The line wraps at the pane's width: its rows are read as one text.
  assert.ok((await paneText(page, pane.paneId)).replaceAll('\n', '').includes(SHOWN));
  const card = `[data-pane-id="${pane.paneId}"] .reconnect-card`;
  assert.equal(await page.textContent(`${card} .card-error`), SHOWN.replace('connection failed: ', ''));
  assert.equal(await page.isVisible(`${card}.pw-card`), false);
  const recorded = (await client.call('test:recorded')) as { op: string }[];
  assert.deepEqual(recorded.filter((r) => r.op.startsWith('clipboard|')), []);
  assert.equal(await page.title(), title);
});

test('the page reported no errors', () => {
  assert.deepEqual(problems, []);
});
