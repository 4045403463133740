// A servers.toml written by hand, as people write it, met in Chromium against the test host:
// opening the page leaves it as it was; entries without an id are edited and deleted one at a
// time; deleting a jump host names the servers behind it, whose editor then shows it missing;
// the keys go back to the terminal when the palette closes; the settings window opens inside a
// small window; a quick connection to a port that cannot exist is refused; and a file that does
// not parse shows why, with its line and column, instead of an empty list.
import assert from 'node:assert/strict';
import { readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, test } from 'node:test';
import type { Page } from 'playwright-core';
import type { BridgeClient, TestHost } from './harness.js';
import { App, panes, typeLine, WAIT, waitForPaneStatus, waitForPaneText } from './page.js';

const BY_HAND = `# my servers, kept by hand
version = 1

[[servers]]
name = "alpha"
host = "10.0.0.1"
user = "ops"
folder = "Prod"
nickname = "a key this program does not know"

[[servers]]
name = "beta"
host = "10.0.0.2"
user = "ops"

[[servers]]
name = "gamma"
host = "10.0.0.3"
user = "ops"
jump = "bastion-j"

[[servers]]
id = "bastion-j"
name = "bastion"
host = "10.0.0.9"
user = "ops"
`;

let app: App;
let host: TestHost;
let client: BridgeClient;
let page: Page;
let problems: string[];

before(async () => {
  app = await App.start({ env: { SHELL: '/bin/sh' }, files: { 'config/Parlowen/servers.toml': BY_HAND }, locale: 'en' });
  ({ host, client, page, problems } = app);
});

after(() => app?.close());

const configPath = () => join(host.home, 'config', 'Parlowen', 'servers.toml');
const configText = () => readFileSync(configPath(), 'utf8');
const rowByName = (name: string) => `.srow:has(.srow-name:text-is("${name}"))`;
const rowNames = () => page.$$eval('.server-list .srow:not(.adhoc) .srow-name', (els) => els.map((el) => el.textContent));
const toast = (text: string) => page.waitForFunction((want) => document.querySelector('.toast-text')?.textContent === want, text, WAIT);

async function openEditorOf(name: string): Promise<void> {
  await page.hover(rowByName(name));
  await page.click(`${rowByName(name)} .row-tool[data-tool="edit"]`);
  await page.waitForSelector('.server-editor', WAIT);
}

test('opening the page leaves the file as written, and shows the group it lacks', async () => {
  await page.waitForSelector(rowByName('bastion'), WAIT);
  await page.waitForSelector('.group-head[data-drop-zone="Prod"]', WAIT);
  assert.equal(configText(), BY_HAND);
  await page.reload();
  await page.waitForSelector(rowByName('bastion'), WAIT);
  assert.equal(configText(), BY_HAND);
});

test('an entry without an id is edited, and deleted, alone', async () => {
  await openEditorOf('beta');
  assert.equal(await page.textContent('.server-editor .modal-title'), 'Edit server');
  // The name field has the focus, and every field is found by its label.
  assert.equal(await page.evaluate(() => (document.activeElement as HTMLInputElement | null)?.name), 'name');
  assert.equal(await page.getByLabel('Host', { exact: true }).inputValue(), '10.0.0.2');
  await page.getByLabel('Host', { exact: true }).fill('10.0.0.22');
  await page.click('.server-editor .btn-primary');
  await page.waitForSelector('.server-editor', { ...WAIT, state: 'detached' });
  assert.deepEqual(await rowNames(), ['beta', 'gamma', 'bastion', 'alpha']);
  assert.equal(configText().match(/\[\[servers\]\]/g)?.length, 4); // edited in place, not copied
  assert.match(configText(), /host = "10\.0\.0\.22"/);

  await client.call('test:set', { key: 'dialog.confirm', value: true });
  await page.hover(rowByName('beta'));
  await page.click(`${rowByName('beta')} .row-tool[data-tool="delete"]`);
  await page.waitForSelector(rowByName('beta'), { ...WAIT, state: 'detached' });
  assert.deepEqual(await rowNames(), ['gamma', 'bastion', 'alpha']);
  assert.doesNotMatch(configText(), /name = "beta"/);
  assert.match(configText(), /name = "gamma"/);
  assert.match(configText(), /name = "alpha"/);
});

test('deleting a jump host names the servers behind it, whose editor then shows it missing', async () => {
  await client.call('test:clear_recorded');
  await page.hover(rowByName('bastion'));
  await page.click(`${rowByName('bastion')} .row-tool[data-tool="delete"]`);
  await page.waitForSelector(rowByName('bastion'), { ...WAIT, state: 'detached' });
  const asked = ((await client.call('test:recorded')) as { op: string; args: { message?: string } }[]).find((r) => r.op === 'dialog|confirm');
  assert.equal(asked?.args.message, 'Delete "bastion"? "gamma" use it as their jump host and will not connect until they get another.');

  await openEditorOf('gamma');
  const jump = page.getByLabel('Jump host (bastion)');
  assert.equal(await jump.inputValue(), 'bastion-j');
  assert.equal(await jump.evaluate((el: HTMLSelectElement) => el.selectedOptions[0].textContent), 'Missing server (bastion-j)');
  await page.keyboard.press('Escape');
  await page.waitForSelector('.server-editor', { ...WAIT, state: 'detached' });
});

test('a quick connection to a port beyond 65535 is refused before it connects', async () => {
  await page.fill('.sidebar-search', 'u@127.0.0.1:99999');
  await page.click('.srow.adhoc');
  await toast('Port must be between 1 and 65535.');
  assert.equal(await page.isVisible('.password-prompt'), false);
  assert.deepEqual(await panes(page), []);
  await page.fill('.sidebar-search', '');
});

test('the keys go back to the terminal when the palette closes', async () => {
  await page.click('.sidebar-footer [data-action="local-shell"]');
  await page.waitForSelector('.pane-box', WAIT);
  const [pane] = await panes(page);
  await waitForPaneStatus(page, pane.paneId, 'connected');
  await page.focus(`[data-pane-id="${pane.paneId}"] textarea.xterm-helper-textarea`);
  await page.keyboard.press('Control+Shift+K');
  await page.waitForSelector('.palette-input:focus', WAIT);
  await page.keyboard.press('Escape');
  await page.waitForSelector('.palette', { ...WAIT, state: 'detached' });
  await page.keyboard.type('echo back-$((40+2))');
  await page.keyboard.press('Enter');
  await waitForPaneText(page, pane.paneId, 'back-42');
  await typeLine(page, pane.paneId, 'exit');
});

test('the settings window opens wholly inside a small window', async () => {
  await page.setViewportSize({ width: 800, height: 600 });
  await page.keyboard.press('Control+Comma');
  await page.waitForSelector('.settings-window', WAIT);
  await page.waitForFunction(() => document.querySelector('.settings-window')!.getAnimations().length === 0, null, WAIT);
  const box = (await page.locator('.settings-window').boundingBox())!;
  assert.ok(box.x >= 0 && box.y >= 0, JSON.stringify(box));
  assert.ok(box.x + box.width <= 800 && box.y + box.height <= 600, JSON.stringify(box));
  const close = (await page.locator('.settings-close').boundingBox())!;
  assert.ok(close.x + close.width <= 800, JSON.stringify(close));
  await page.click('.settings-close');
  await page.setViewportSize({ width: 1280, height: 720 });
});

test('a file that does not parse shows why where the list would be, until it is fixed', async () => {
  const fixed = configText();
  writeFileSync(configPath(), fixed.replace('name = "alpha"', 'name = '));
  await page.reload();
  await page.waitForSelector('.config-error', WAIT);
  assert.equal(await page.textContent('.config-error-title'), 'servers.toml cannot be read. Nothing is saved until the file is fixed.');
  assert.match((await page.textContent('.config-error-text'))!, /TOML parse error at line \d+, column \d+/);
  assert.equal(await page.isVisible('.sidebar-empty'), false);

  writeFileSync(configPath(), fixed);
  await page.click('.config-error-retry');
  await page.waitForSelector(rowByName('alpha'), WAIT);
  assert.equal(await page.isVisible('.config-error'), false);
});

test('the page reported no errors', () => {
  // The failed read of the broken file is reported by the page's start-up as well.
  assert.deepEqual(
    problems.filter((p) => !p.includes('TOML parse error')),
    [],
  );
});
