// A servers.toml written by hand, as people write it, met in Chromium against the test host:
// opening the page leaves it as it was; entries without an id are edited and deleted one at a
// time; deleting a jump host names the servers behind it, whose editor then shows it missing;
// the keys go back to the terminal when the palette closes; the settings window opens inside a
// small window; a quick connection to a port that cannot exist is refused; a file that does
// not parse shows why, with its line and column, instead of an empty list; a password saved for
// an entry without an id stays with it through a rename by hand; an entry edited or removed by
// hand while the page is open is neither copied nor rewritten, and the page says so, the editor
// keeping what was typed; a group rename, a move and an editor save never write back fields
// changed by hand, nor a settings change a setting changed by hand; and a servers.toml linked from a dotfiles folder stays linked, keeps its
// mode and the user's files beside it, with ports typed as digits only, and a link that cannot
// be written is named whole in the message.
import assert from 'node:assert/strict';
import { chmodSync, lstatSync, mkdirSync, readdirSync, readFileSync, rmSync, symlinkSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, test } from 'node:test';
import type { Page } from 'playwright-core';
import type { BridgeClient, TestHost } from './harness.js';
import { App, eventually, panes, storeCall, typeLine, WAIT, waitForPaneStatus, waitForPaneText } from './page.js';
import { startKeyring, type Keyring } from './services.js';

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

let keyring: Keyring;
let app: App;
let host: TestHost;
let client: BridgeClient;
let page: Page;
let problems: string[];

before(async () => {
  keyring = await startKeyring();
  app = await App.start({
    env: { ...keyring.env, SHELL: '/bin/sh' },
    files: { 'config/Parlowen/servers.toml': BY_HAND },
    locale: 'en',
  });
  ({ host, client, page, problems } = app);
});

after(async () => {
  await app?.close();
  await keyring?.stop();
});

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

// Writes servers.toml as the user would by hand, and shows it in the page.
async function byHand(text: string): Promise<void> {
  writeFileSync(configPath(), text);
  await page.reload();
  await page.waitForSelector('.server-list', WAIT);
}

test('a password saved for an entry without an id stays with it when the entry is renamed by hand', async () => {
  // Port 1 refuses at once: the connection is not what is tried here.
  const pwBox = '[[servers]]\nname = "pw-box"\nhost = "127.0.0.1"\nport = 1\nuser = "nobody"\nauth = "password"\n';
  await byHand(`# my box\n${pwBox}`);
  await page.click(rowByName('pw-box'));
  await page.waitForSelector('.password-prompt', WAIT);
  await page.fill('.password-prompt input[type="password"]', 'kept-pw');
  await page.check('.password-prompt input[type="checkbox"]');
  await page.click('.password-prompt .btn-primary');
  await page.waitForSelector('.password-prompt', { ...WAIT, state: 'detached' });
  // The id the password went under is in the file now, and nothing else changed in it.
  const id = (await panes(page))[0].serverId!;
  assert.equal(configText(), `# my box\n${pwBox.replace('[[servers]]\n', `[[servers]]\nid = "${id}"\n`)}`);
  await storeCall(page, 'closeAllTabs');

  writeFileSync(configPath(), configText().replace('name = "pw-box"', 'name = "pw-box renamed"'));
  await page.reload();
  await page.click(rowByName('pw-box renamed'));
  await eventually('its tab opens', async () => (await panes(page)).length === 1);
  assert.equal(await page.isVisible('.password-prompt'), false); // the stored password was found
  assert.equal((await panes(page))[0].serverId, id);
  await storeCall(page, 'closeAllTabs');
});

test('an entry edited or removed by hand while the page is open is neither copied nor rewritten', async () => {
  await byHand('# mine\n[[servers]]\nname = "one"\nhost = "10.0.0.1"\nuser = "ops"\n\n[[servers]]\nid = "two-id"\nname = "two"\nhost = "10.0.0.2"\nuser = "ops"\n');
  await page.waitForSelector(rowByName('two'), WAIT);
  const changed = 'servers.toml was changed outside Parlowen. The list now shows the file as it is.';

  // "two" is removed by hand; deleting it in the page writes nothing and says why.
  const withoutTwo = '# mine\n[[servers]]\nname = "one"\nhost = "10.0.0.1"\nuser = "ops"\n';
  writeFileSync(configPath(), withoutTwo);
  await client.call('test:set', { key: 'dialog.confirm', value: true });
  await page.hover(rowByName('two'));
  await page.click(`${rowByName('two')} .row-tool[data-tool="delete"]`);
  await toast(changed);
  await page.waitForSelector(rowByName('two'), { ...WAIT, state: 'detached' });
  assert.equal(configText(), withoutTwo);

  // "one" is renamed by hand (its id was made from its content); saving the page's copy adds no
  // second entry and writes nothing.
  const renamed = withoutTwo.replace('name = "one"', 'name = "one by hand"');
  writeFileSync(configPath(), renamed);
  await storeCall(page, 'showToast', '', 0);
  await openEditorOf('one');
  await page.getByLabel('Host', { exact: true }).fill('10.0.0.11');
  await page.click('.server-editor .btn-primary');
  await toast(changed);
  await page.waitForSelector(rowByName('one by hand'), WAIT);
  assert.deepEqual(await rowNames(), ['one by hand']);
  // The editor stays open with what was typed, and says why it cannot save it.
  assert.equal(
    await page.textContent('.server-editor .editor-notice'),
    'This entry is no longer in servers.toml: it was removed by hand, or changed so that it cannot be found. Nothing was saved.',
  );
  assert.equal(await page.getByLabel('Host', { exact: true }).inputValue(), '10.0.0.11');
  await page.click('.server-editor .btn-primary');
  await page.keyboard.press('Escape');
  await page.waitForSelector('.server-editor', { ...WAIT, state: 'detached' });
  assert.equal(configText(), renamed);
});

// The entry as the page holds it now, by name.
const shownEntry = (name: string) =>
  page.evaluate(
    (n) =>
      (window as unknown as { __parlowenStore: { getState(): { servers: { name: string; host: string; user: string; folder?: string | null }[] } } })
        .__parlowenStore.getState()
        .servers.find((s) => s.name === n),
    name,
  );

test('a group rename, a move and an editor save made after a hand edit never write back the old copy', async () => {
  const text =
    '# kept by hand\n[[folders]]\nname = "Prod"\n\n[[folders]]\nname = "Lab"\n\n' +
    '[[servers]]\nid = "web"\nname = "web"\nhost = "10.0.0.5"\nuser = "ops"\nfolder = "Prod"\n\n' +
    '[[servers]]\nid = "db"\nname = "db"\nhost = "10.0.0.6"\nuser = "ops"\nfolder = "Prod"\n\n' +
    '[[servers]]\nname = "noid"\nhost = "10.0.0.7"\nuser = "ops"\nfolder = "Prod"\n';
  await byHand(text);
  await page.waitForSelector(rowByName('noid'), WAIT);
  const changed = 'servers.toml was changed outside Parlowen. The list now shows the file as it is.';
  const renameGroup = async (from: string, to: string) => {
    await page.click(`.group-head[data-drop-zone="${from}"]`, { button: 'right' });
    await page.click('.sidebar-menu [data-item="rename"]');
    await page.fill('.group-rename', to);
    await page.press('.group-rename', 'Enter');
  };

  // A member without an id of its own is changed by hand: the group is not split, and the file
  // (its comment too) is not written at all.
  const noidByHand = text.replace('10.0.0.7', '10.9.9.7');
  writeFileSync(configPath(), noidByHand);
  await renameGroup('Prod', 'Production');
  await toast(changed);
  await page.waitForSelector('.group-head[data-drop-zone="Prod"]', WAIT);
  assert.equal(configText(), noidByHand);
  // On the list as the file holds it, the whole group is renamed in one write.
  await storeCall(page, 'showToast', '', 0);
  await renameGroup('Prod', 'Production');
  await eventually('the group is renamed in the file', async () => !configText().includes('folder = "Prod"'));
  assert.equal(configText().match(/folder = "Production"/g)?.length, 3);
  assert.match(configText(), /host = "10\.9\.9\.7"/);
  await page.reload();
  await page.waitForSelector('.group-head[data-drop-zone="Production"]', WAIT);
  assert.equal(await page.isVisible('.group-head[data-drop-zone="Prod"]'), false);

  // web's host is changed by hand; moving web to Lab from the old copy is refused, then made on
  // the entry as it is.
  const webByHand = configText().replace('10.0.0.5', '10.9.9.5');
  writeFileSync(configPath(), webByHand);
  const moveToLab = async () => {
    await page.click(rowByName('web'), { button: 'right' });
    await page.click('.sidebar-menu [data-item="moveTo"]');
    await page.click('.sidebar-menu [data-item="move:Lab"]');
  };
  await moveToLab();
  await toast(changed);
  await eventually('the list shows the host from the file', async () => (await shownEntry('web'))?.host === '10.9.9.5');
  assert.equal(configText(), webByHand);
  await moveToLab();
  await eventually('web is in Lab in the file', async () => (await shownEntry('web'))?.folder === 'Lab' && !configText().includes('10.0.0.5'));
  await eventually('the file has the move', async () => /name = "web"\nfolder = "Lab"\nhost = "10\.9\.9\.5"/.test(configText()));

  // db's host is changed by hand while its user is edited in the page: the editor stays open
  // with the typed user (and password) on the entry as it is now, and Save writes both.
  await storeCall(page, 'showToast', '', 0);
  await openEditorOf('db');
  writeFileSync(configPath(), configText().replace('10.0.0.6', '10.9.9.6'));
  await page.getByLabel('User', { exact: true }).fill('dba');
  await page.click('.server-editor .btn-primary');
  await toast(changed);
  await page.waitForSelector('.server-editor .editor-notice', WAIT);
  assert.equal(await page.getByLabel('Host', { exact: true }).inputValue(), '10.9.9.6');
  assert.equal(await page.getByLabel('User', { exact: true }).inputValue(), 'dba');
  assert.doesNotMatch(configText(), /user = "dba"/);
  await page.click('.server-editor .btn-primary');
  await page.waitForSelector('.server-editor', { ...WAIT, state: 'detached' });
  assert.match(configText(), /name = "db"\nfolder = "Production"\nhost = "10\.9\.9\.6"\nport = 22\nuser = "dba"/);
});

test('a setting edited by hand while the page is open survives a settings change made in the page', async () => {
  await byHand('# mine\n[settings]\nfontSize = 13\nvisualBell = false\n\n[[servers]]\nid = "web"\nname = "web"\nhost = "10.0.0.5"\n');
  const edited = configText().replace('fontSize = 13', 'fontSize = 17');
  writeFileSync(configPath(), edited);
  await page.keyboard.press('Control+Comma');
  await page.waitForSelector('.settings-window', WAIT);
  await page.click('.settings-nav [data-section="terminal"]');
  await page.click('[data-setting="visualBell"] input');
  await eventually('the change is in the file', async () => /visualBell = true/.test(configText()));
  assert.match(configText(), /fontSize = 17/);
  await page.click('.settings-close');
});

test('a servers.toml linked from a dotfiles folder stays linked, keeps its mode and the files beside it', async () => {
  const dots = join(host.home, 'dotfiles');
  mkdirSync(dots, { recursive: true });
  writeFileSync(join(dots, 'my.toml'), '[[servers]]\nid = "kept"\nname = "kept"\nhost = "10.0.0.5"\nuser = "ops"\n', { mode: 0o644 });
  chmodSync(join(dots, 'my.toml'), 0o644);
  writeFileSync(join(dots, 'my.tmp'), 'the user\'s own notes');
  rmSync(configPath());
  symlinkSync('../../dotfiles/my.toml', configPath());
  await page.reload();
  await page.waitForSelector(rowByName('kept'), WAIT);

  await page.click('.sidebar-footer [data-action="add-server"]');
  await page.waitForSelector('.server-editor', WAIT);
  await page.getByLabel('Name', { exact: true }).fill('linked');
  await page.getByLabel('Host', { exact: true }).fill('10.0.0.6');
  await page.getByLabel('User', { exact: true }).fill('ops');
  await page.getByLabel('Port', { exact: true }).fill('1e3');
  await page.click('.server-editor .btn-primary');
  await toast('Port must be between 1 and 65535.');
  await page.getByLabel('Port', { exact: true }).fill('2222');
  await page.click('.server-editor .btn-primary');
  await page.waitForSelector('.server-editor', { ...WAIT, state: 'detached' });

  assert.ok(lstatSync(configPath()).isSymbolicLink());
  const kept = readFileSync(join(dots, 'my.toml'), 'utf8');
  assert.match(kept, /name = "linked"/);
  assert.match(kept, /port = 2222/);
  assert.match(kept, /name = "kept"/);
  assert.equal((lstatSync(join(dots, 'my.toml')).mode & 0o777).toString(8), '644');
  assert.equal(readFileSync(join(dots, 'my.tmp'), 'utf8'), "the user's own notes");
  assert.deepEqual(readdirSync(dots).sort(), ['my.tmp', 'my.toml']);
});

test('a link whose file cannot be written says so whole, naming the file and where its link leads', async () => {
  rmSync(configPath());
  symlinkSync('../../dotfiles/gone/my.toml', configPath());
  await page.reload();
  await page.waitForSelector('.server-list', WAIT);
  await page.click('.sidebar-footer [data-action="add-server"]');
  await page.waitForSelector('.server-editor', WAIT);
  await page.getByLabel('Host', { exact: true }).fill('10.0.0.8');
  await page.getByLabel('User', { exact: true }).fill('ops');
  await page.click('.server-editor .btn-primary');
  const want =
    `Save failed: write ${configPath()}: No such file or directory (os error 2) ` +
    `(servers.toml is a link to ${join(host.home, 'dotfiles', 'gone', 'my.toml')})`;
  await toast(want);
  assert.equal(page.viewportSize()?.width, 1280);
  const shown = await page.$eval('.toast', (el) => {
    const box = el.getBoundingClientRect();
    const text = el.querySelector('.toast-text')!;
    return { inside: box.left >= 0 && box.right <= window.innerWidth, cut: text.scrollWidth > text.clientWidth || el.scrollWidth > el.clientWidth };
  });
  assert.deepEqual(shown, { inside: true, cut: false });
  await page.keyboard.press('Escape');
  await page.waitForSelector('.server-editor', { ...WAIT, state: 'detached' });
});

test('the page reported no errors', () => {
  // The failed read of the broken file is reported by the page's start-up as well.
  assert.deepEqual(
    problems.filter((p) => !p.includes('TOML parse error')),
    [],
  );
});
