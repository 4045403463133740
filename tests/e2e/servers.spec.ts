// The server list, the editor and the command palette in Chromium against the test host, as a
// person meets them the first time: a server added in the editor (with a new group, a colour,
// a forward and a start-up command) connects through the password prompt to a real sshd on
// 127.0.0.1 and shows "●"; a local folder is added and dragged into the group; the list, its
// order and groups and the panel's form and width are the same after a reload; the palette
// runs a server; hosts come in from ~/.ssh/config; a group is deleted whole, never from a copy
// older than the file; and a deletion asks first and leaves servers.toml without the server.
import assert from 'node:assert/strict';
import { readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, test } from 'node:test';
import type { Page } from 'playwright-core';
import type { BridgeClient, TestHost } from './harness.js';
import { App, eventually, panes, WAIT, waitForPaneStatus, waitForPaneText } from './page.js';
import { startKeyring, TEST_PASSWORD, TEST_USER, TestSshd, testUserExists, type Keyring } from './services.js';

const skip = testUserExists() ? false : `no account ${TEST_USER} (scripts/test-users.sh makes it, as root)`;

let sshd: TestSshd;
let keyring: Keyring;
let app: App;
let host: TestHost;
let client: BridgeClient;
let page: Page;
let problems: string[];

before(async () => {
  if (skip) return;
  sshd = await TestSshd.start();
  keyring = await startKeyring();
  app = await App.start({
    env: { ...keyring.env, SHELL: '/bin/sh' },
    files: { '.ssh/config': 'Host imported-box\n  HostName 127.0.0.2\n  User bob\n  Port 2202\n' },
    locale: 'en',
  });
  ({ host, client, page, problems } = app);
});

after(async () => {
  await app?.close();
  await keyring?.stop();
  await sshd?.stop();
});

const configText = () => readFileSync(join(host.home, 'config', 'Parlowen', 'servers.toml'), 'utf8');
const rowByName = (name: string) => `.srow:has(.srow-name:text-is("${name}"))`;
const listOrder = () =>
  page.$$eval('.server-list .srow:not(.adhoc), .server-list .group-head', (els) =>
    els.map((el) => (el.classList.contains('group-head') ? `[${el.getAttribute('data-drop-zone')}]` : el.querySelector('.srow-name')!.textContent)),
  );
// Rows that changed place glide there; they are measured once they have arrived. (A connecting
// server's mark, the spinner and the capture pulse loop for ever: only animations that end are
// waited for.)
const settled = () =>
  page.waitForFunction(() => document.getAnimations().every((a) => a.effect?.getTiming().iterations === Infinity), null, WAIT);

async function waitForOrder(expected: string[]): Promise<void> {
  try {
    await page.waitForFunction(
      (want) =>
        JSON.stringify(
          Array.from(document.querySelectorAll('.server-list .srow:not(.adhoc), .server-list .group-head')).map((el) =>
            el.classList.contains('group-head') ? `[${el.getAttribute('data-drop-zone')}]` : el.querySelector('.srow-name')!.textContent,
          ),
        ) === JSON.stringify(want),
      expected,
      WAIT,
    );
  } catch {
    assert.deepEqual(await listOrder(), expected);
  }
}
const storeId = (name: string) =>
  page.evaluate(
    (n) =>
      (window as unknown as { __parlowenStore: { getState(): { servers: { id: string; name: string }[] } } }).__parlowenStore
        .getState()
        .servers.find((s) => s.name === n)?.id,
    name,
  );

test('a server added in the editor connects through the password prompt and shows as connected', { skip }, async () => {
  // The welcome screen's N opens the editor for a new server.
  await page.keyboard.press('n');
  await page.waitForSelector('.server-editor', WAIT);
  assert.equal(await page.textContent('.server-editor .modal-title'), 'New server');
  // Nothing is stored yet for a new server, so its password field does not speak of keeping one.
  assert.equal(await page.getAttribute('.server-editor input[name="secret"]', 'placeholder'), 'kept in the OS keychain when you save');
  await page.fill('.server-editor input[name="name"]', 'lab-box');
  await page.fill('.server-editor input[name="host"]', ` ${sshd.host} `);
  await page.fill('.server-editor input[name="port"]', String(sshd.port));
  await page.fill('.server-editor input[name="user"]', TEST_USER);
  await page.fill('.server-editor .group-typing input', 'Lab'); // no group yet: typing a new one
  await page.click('.server-editor .color-tag[data-color="#22c55e"]');
  await page.click('.server-editor .advanced-toggle');
  await page.click('.server-editor .fwd-add');
  // An added row left empty is refused, not dropped.
  await page.click('.server-editor .btn-primary');
  await page.waitForFunction(() => document.querySelector('.toast-text')?.textContent?.startsWith('A forwarding row is incomplete'), null, WAIT);
  await page.fill('.server-editor .fwd-port >> nth=0', '15173');
  await page.fill('.server-editor .fwd-port >> nth=1', '22');
  await page.click('.server-editor .startup-field .preset-btn');
  await page.click('.preset-menu .preset-pick[data-command="htop"]');
  await page.fill('.server-editor .startup-field input', 'echo started-$((6*7))');
  await page.click('.server-editor .btn-primary');
  await page.waitForSelector('.server-editor', { ...WAIT, state: 'detached' });

  const text = configText();
  assert.match(text, new RegExp(`host = "${sshd.host}"`));
  assert.match(text, /folder = "Lab"/);
  assert.match(text, /color = "#22c55e"/);
  assert.match(text, /localPort = 15173/);
  await page.waitForSelector(`.group-head[data-drop-zone="Lab"] >> text=Lab`, WAIT);

  await page.click(rowByName('lab-box'));
  await page.waitForSelector('.password-prompt', WAIT);
  await page.fill('.password-prompt input[type="password"]', TEST_PASSWORD);
  await page.check('.password-prompt input[type="checkbox"]');
  await page.press('.password-prompt input[type="password"]', 'Enter');
  await page.waitForSelector(`${rowByName('lab-box')} .state-glyph.connected`, WAIT);
  assert.equal(await page.textContent(`${rowByName('lab-box')} .state-glyph`), '●');
  const [pane] = await panes(page);
  await waitForPaneStatus(page, pane.paneId, 'connected');
  await waitForPaneText(page, pane.paneId, 'started-42');
  assert.equal(await client.call('has_secret', { serverId: await storeId('lab-box') }), true);
});

test('a local folder is added and dragged into the group, and all of it survives a reload', { skip }, async () => {
  await client.call('test:set', { key: 'dialog.open', value: host.home });
  await page.click('.server-list', { button: 'right', position: { x: 40, y: 200 } });
  await page.click('.sidebar-menu [data-item="addLocal"]');
  await page.click('.server-editor .path-row button');
  await page.waitForFunction((home) => (document.querySelector('.server-editor input[name="path"]') as HTMLInputElement)?.value === home, host.home, WAIT);
  await page.click('.server-editor .btn-primary');
  const folder = host.home.split('/').pop()!;
  await page.waitForSelector(rowByName(folder), WAIT);
  assert.deepEqual(await listOrder(), [folder, '[Lab]', 'lab-box']);

  // Released over the group's head: into the group, behind its entry.
  await settled();
  const from = (await page.locator(rowByName(folder)).boundingBox())!;
  const to = (await page.locator('.group-head[data-drop-zone="Lab"]').boundingBox())!;
  await page.mouse.move(from.x + 30, from.y + from.height / 2);
  await page.mouse.down();
  await page.mouse.move(from.x + 30, from.y + 20, { steps: 3 });
  await page.mouse.move(to.x + 30, to.y + to.height / 2, { steps: 5 });
  await page.mouse.up();
  await waitForOrder(['[Lab]', 'lab-box', folder]);

  // Then dragged above the entry within the group.
  await settled();
  const a = (await page.locator(rowByName(folder)).boundingBox())!;
  const b = (await page.locator(rowByName('lab-box')).boundingBox())!;
  await page.mouse.move(a.x + 30, a.y + a.height / 2);
  await page.mouse.down();
  await page.mouse.move(a.x + 30, a.y - 10, { steps: 3 });
  await page.mouse.move(b.x + 30, b.y + 4, { steps: 5 });
  await page.mouse.up();
  await waitForOrder(['[Lab]', folder, 'lab-box']);
  await eventually('the new order and group in servers.toml', async () => {
    const sections = configText().split('[[servers]]');
    const at = (name: string) => sections.findIndex((sec) => sec.includes(`name = "${name}"`));
    return at(folder) > 0 && at(folder) < at('lab-box') && sections[at(folder)].includes('folder = "Lab"');
  });

  // The panel's width follows its handle; then the rail.
  const handle = (await page.locator('.sidebar-resize').boundingBox())!;
  await page.mouse.move(handle.x + 3, handle.y + 100);
  await page.mouse.down();
  await page.mouse.move(330, handle.y + 100, { steps: 4 });
  await page.mouse.up();
  await page.waitForFunction(() => localStorage.getItem('parlowen.sidebarWidth') === '330', null, WAIT);

  await page.reload();
  await page.waitForSelector(rowByName('lab-box'), WAIT);
  assert.deepEqual(await listOrder(), ['[Lab]', folder, 'lab-box']);
  assert.equal(await page.$eval('.sidebar', (el) => el.getBoundingClientRect().width), 330);
  await page.click('.tui-head [data-action="collapse"]');
  await page.reload();
  await page.waitForSelector('.rail', WAIT);
  // The rail is drawn before the configuration has come back from the host.
  await page.waitForFunction(() => document.querySelectorAll('.rail-entry').length === 2, null, WAIT);
  await page.click('.rail-logo');
  await page.click('.tui-head [data-action="auto-hide"]');
  await page.reload();
  await page.waitForSelector('.sidebar-host .rail', WAIT);
  assert.equal(await page.isVisible('.sidebar'), false);
  await page.hover('.rail-entries');
  await page.waitForSelector('.sidebar-peek .sidebar.overlay', WAIT);
  await page.click('.sidebar-peek [data-action="auto-hide"]');
  await page.waitForSelector('.sidebar-host', { ...WAIT, state: 'detached' });
});

test('the palette finds a server and a quick connection asks without a save box', { skip }, async () => {
  const before = (await panes(page)).length;
  await page.keyboard.press('Control+k');
  await page.waitForSelector('.palette-input:focus', WAIT);
  await page.keyboard.type('lab-box');
  assert.equal(await page.getAttribute('.palette-row.selected', 'data-item'), `srv-${await storeId('lab-box')}`);
  await page.keyboard.press('Enter');
  // The password was saved with the first connection.
  await page.waitForFunction((n) => document.querySelectorAll('.pane-box').length > n, before, WAIT);

  await page.fill('.sidebar-search', `${TEST_USER}@${sshd.host}:${sshd.port}`);
  await page.click('.srow.adhoc');
  await page.waitForSelector('.password-prompt', WAIT);
  assert.equal(await page.isVisible('.password-prompt input[type="checkbox"]'), false);
  await page.fill('.password-prompt input[type="password"]', TEST_PASSWORD);
  await page.click('.password-prompt .btn-primary');
  await page.waitForFunction((n) => document.querySelectorAll('.pane-box').length > n + 1, before, WAIT);
  const quick = (await panes(page)).at(-1)!;
  await waitForPaneStatus(page, quick.paneId, 'connected');
  await page.fill('.sidebar-search', '');
});

test('hosts are imported from ~/.ssh/config into their own group', { skip }, async () => {
  await page.click('.section-row .import-btn');
  await page.waitForFunction(() => document.querySelector('.toast-text')?.textContent === 'Imported 1 servers', null, WAIT);
  await page.waitForSelector(`.group-head[data-drop-zone="SSH config"] + ${rowByName('imported-box')}`, WAIT);
  assert.equal(await page.textContent(`${rowByName('imported-box')} .srow-sub`), 'bob@127.0.0.2:2202');
  assert.match(configText(), /host = "127\.0\.0\.2"/);
});

test('a group is deleted whole, never from a copy older than the file', { skip }, async () => {
  await client.call('test:set', { key: 'dialog.confirm', value: true });
  const deleteGroup = async () => {
    await page.click('.group-head[data-drop-zone="SSH config"]', { button: 'right' });
    await page.click('.sidebar-menu [data-item="delete"]');
  };
  // Its member's host is changed by hand: deleting the group from the page's copy writes nothing.
  const file = join(host.home, 'config', 'Parlowen', 'servers.toml');
  const byHand = configText().replace('host = "127.0.0.2"', 'host = "127.0.0.3"');
  writeFileSync(file, byHand);
  await deleteGroup();
  await page.waitForFunction(
    () => document.querySelector('.toast-text')?.textContent === 'servers.toml was changed outside Parlowen. The list now shows the file as it is.',
    null,
    WAIT,
  );
  await page.waitForSelector(`${rowByName('imported-box')} .srow-sub >> text=bob@127.0.0.3:2202`, WAIT);
  assert.equal(configText(), byHand);
  // Deleted again, from the list as the file holds it: the group and its member's mark go in one write.
  await deleteGroup();
  await page.waitForSelector('.group-head[data-drop-zone="SSH config"]', { ...WAIT, state: 'detached' });
  await eventually('the group is gone from the file', async () => !configText().includes('SSH config'));
  assert.match(configText(), /host = "127\.0\.0\.3"/);
});

test('a server is deleted after the confirmation and is gone from servers.toml', { skip }, async () => {
  await client.call('test:set', { key: 'dialog.confirm', value: false });
  await page.hover(rowByName('lab-box'));
  await page.click(`${rowByName('lab-box')} .row-tool[title="Delete"]`);
  assert.match(configText(), /name = "lab-box"/);
  await client.call('test:set', { key: 'dialog.confirm', value: true });
  await page.hover(rowByName('lab-box'));
  await page.click(`${rowByName('lab-box')} .row-tool[title="Delete"]`);
  await page.waitForSelector(rowByName('lab-box'), { ...WAIT, state: 'detached' });
  assert.doesNotMatch(configText(), /lab-box/);
  assert.match(configText(), /folder = "Lab"/);
});

test('the page reported no errors', { skip }, () => {
  assert.deepEqual(problems, []);
});
