// The settings window in Chromium against the test host, as a person uses it: it opens with
// Ctrl+, and is dragged aside; language, theme and sizes apply to the open terminal at once;
// the terminal options, the webhook (sent to a receiver of the test's own on 127.0.0.1), the
// file-manager verb, the image clear, the start-up mode, the snippets and a rebound shortcut
// work; the manual shows and the configuration file opens in its default application; and every
// setting is read back from servers.toml after the program is started again.
import assert from 'node:assert/strict';
import { chmodSync, existsSync, mkdirSync, readdirSync, readFileSync, writeFileSync } from 'node:fs';
import { createServer, type Server as HttpServer } from 'node:http';
import { join } from 'node:path';
import { after, before, test } from 'node:test';
import type { Page } from 'playwright-core';
import type { BridgeClient, TestHost } from './harness.js';
import { App, eventually, panes, storeCall, WAIT, waitForPaneStatus } from './page.js';

// The configuration file and its folder open in this stand-in for the desktop's default
// application, which writes down what it was given.
const OPENER = '#!/bin/sh\nprintf "%s\\n" "$1" >> "$HOME/opened.txt"\n';
const OPENER_ENTRY = (home: string) =>
  `[Desktop Entry]\nType=Application\nName=E2E opener\nExec=${home}/opener.sh %f\nMimeType=application/toml;inode/directory;\nNoDisplay=true\n`;
const MIMEAPPS = '[Default Applications]\napplication/toml=e2e-opener.desktop\ninode/directory=e2e-opener.desktop\n';

let app: App;
let host: TestHost;
let client: BridgeClient;
let page: Page;
let problems: string[];
let receiver: HttpServer;
let received: { path: string; body: string }[] = [];
let receiverUrl = '';

before(async () => {
  receiver = createServer((req, res) => {
    let body = '';
    req.setEncoding('utf8');
    req.on('data', (d: string) => (body += d));
    req.on('end', () => {
      received.push({ path: req.url ?? '', body });
      res.end('ok');
    });
  });
  await new Promise<void>((res) => receiver.listen(0, '127.0.0.1', () => res()));
  receiverUrl = `http://127.0.0.1:${(receiver.address() as { port: number }).port}/hooks/e2e`;
  app = await App.start({
    env: { SHELL: '/bin/sh' },
    files: { '.parlowen/pastes/one.png': 'png', '.parlowen/pastes/two.png': 'png', 'config/mimeapps.list': MIMEAPPS, 'opener.sh': OPENER },
    locale: 'en',
    beforeOpen: (_client, started) => {
      chmodSync(join(started.home, 'opener.sh'), 0o755);
      mkdirSync(join(started.home, 'data', 'applications'));
      writeFileSync(join(started.home, 'data', 'applications', 'e2e-opener.desktop'), OPENER_ENTRY(started.home));
    },
  });
  ({ host, client, page, problems } = app);
});

after(async () => {
  await app?.close();
  await new Promise((res) => receiver?.close(res));
});

const configText = () => readFileSync(join(host.home, 'config', 'Parlowen', 'servers.toml'), 'utf8');
const inConfig = (what: RegExp) => eventually(`servers.toml holds ${what}`, async () => existsSync(join(host.home, 'config', 'Parlowen', 'servers.toml')) && what.test(configText()));
const toast = (text: string) => page.waitForFunction((want) => document.querySelector('.toast-text')?.textContent === want, text, WAIT);
const section = (id: string) => page.click(`.settings-nav [data-section="${id}"]`);
const setting = <T>(key: string) =>
  page.evaluate((k) => (window as unknown as { __parlowenStore: { getState(): { settings: Record<string, unknown> } } }).__parlowenStore.getState().settings[k], key) as Promise<T>;

// Moves a slider with the keyboard, as a person does, to `value`.
async function slide(name: string, value: number, step = 1): Promise<void> {
  const input = page.locator(`.settings-window input[name="${name}"]`);
  const now = Number(await input.inputValue());
  await input.focus();
  const key = value > now ? 'ArrowRight' : 'ArrowLeft';
  for (let i = 0; i < Math.round(Math.abs(value - now) / step); i++) await page.keyboard.press(key);
  assert.equal(Number(await input.inputValue()), value);
}

test('the window opens with Ctrl+, and is dragged by its title bar', async () => {
  await page.keyboard.press('Control+Comma');
  await page.waitForSelector('.settings-window', WAIT);
  // Where the panel stands (its own left and top; a measured box would catch it rising in).
  const at = () => page.$eval('.settings-window', (el) => [parseFloat((el as HTMLElement).style.left), parseFloat((el as HTMLElement).style.top)]);
  assert.deepEqual(await at(), [120, 90]);
  const bar = (await page.locator('.settings-drag-hint').boundingBox())!;
  await page.mouse.move(bar.x + 5, bar.y + 5);
  await page.mouse.down();
  await page.mouse.move(bar.x + 105, bar.y + 45, { steps: 4 });
  await page.mouse.up();
  assert.deepEqual(await at(), [220, 130]);
  // Far up and left: the title bar stays within reach.
  const moved = (await page.locator('.settings-drag-hint').boundingBox())!;
  await page.mouse.move(moved.x + 5, moved.y + 5);
  await page.mouse.down();
  await page.mouse.move(-600, -300, { steps: 4 });
  await page.mouse.up();
  assert.deepEqual(await at(), [-260, 0]);
  // And back, where it stays while the page lives.
  const hint = (await page.locator('.settings-drag-hint').boundingBox())!;
  const grab = { x: hint.x + hint.width - 10, y: hint.y + 5 };
  await page.mouse.move(grab.x, grab.y);
  await page.mouse.down();
  await page.mouse.move(grab.x + 380, grab.y + 90, { steps: 4 });
  await page.mouse.up();
  assert.deepEqual(await at(), [120, 90]);

  await page.click('.settings-close');
  await page.waitForSelector('.settings-window', { ...WAIT, state: 'detached' });
  await page.click('.sidebar .settings-btn');
  await page.waitForSelector('.settings-window', WAIT);
  await page.keyboard.press('Escape'); // the window has the focus when it opens
  await page.waitForSelector('.settings-window', { ...WAIT, state: 'detached' });
});

test('language, theme and sizes reach the open terminal without a reload', async () => {
  await storeCall(page, 'openLocalTab', 'Local');
  const [pane] = await panes(page);
  await waitForPaneStatus(page, pane.paneId, 'connected');
  const rowsFont = () =>
    page.evaluate((id) => getComputedStyle(document.querySelector(`[data-pane-id="${id}"] .xterm-rows`)!).fontSize, pane.paneId);
  assert.equal(await rowsFont(), '14px');

  await page.keyboard.press('Control+Comma');
  await page.selectOption('.settings-window select[name="locale"]', 'ja');
  await page.waitForFunction(() => document.querySelector('.settings-title')?.textContent === '⚙ 設定', null, WAIT);
  await page.selectOption('.settings-window select[name="locale"]', 'en');
  await page.click('.theme-card[data-theme-id="paper"]');
  assert.equal(await page.getAttribute('html', 'data-theme'), 'paper');
  assert.equal(await page.getAttribute('.theme-card.current', 'data-theme-id'), 'paper');

  await slide('fontSize', 20);
  await page.waitForFunction((id) => getComputedStyle(document.querySelector(`[data-pane-id="${id}"] .xterm-rows`)!).fontSize === '20px', pane.paneId, WAIT);
  await slide('lineHeight', 1.2, 0.05);
  await slide('letterSpacing', 1, 0.5);
  await slide('termPadBottom', 6);
  assert.equal(await page.evaluate(() => document.documentElement.style.getPropertyValue('--term-pad-bottom')), '6px');
  await page.click('.settings-window .font-pick');
  await page.click('.font-list .font-choice:text-is("Fira Code")');
  await inConfig(/font = "Fira Code"/);
  assert.match(configText(), /fontSize = 20\n/);
  assert.match(configText(), /lineHeight = 1\.2\n/); // the digits of the number chosen, not of its double
  assert.match(configText(), /theme = "paper"\n/); // so that an export carries it
  assert.equal((await panes(page)).length, 1); // the same pane, not a new one
});

test('the terminal options, the webhook and the file-manager verb', async () => {
  await section('terminal');
  await page.selectOption('select[name="cursorStyle"]', 'block');
  await page.selectOption('select[name="rightClick"]', 'menu');
  await page.check('[data-setting="copyOnSelect"] input');
  await page.selectOption('select[name="linkClick"]', 'ctrl');
  await page.selectOption('select[name="defaultShell"]', 'zsh');
  await page.fill('input[name="wordSeparator"]', ' ()');
  await page.uncheck('[data-setting="confirmQuit"] input');
  await page.check('[data-setting="visualBell"] input');
  await page.uncheck('[data-setting="agentDetect"] input');
  assert.equal(await page.isDisabled('[data-setting="quickApprove"] input'), true);
  assert.equal(await page.isDisabled('[data-setting="notifyEnabled"] input'), true);
  await page.check('[data-setting="agentDetect"] input');
  await page.check('[data-setting="pasteUpload"] input');
  await slide('scrollback', 20000, 1000);
  assert.match(await page.textContent('[data-setting="scrollback"] .set-value') ?? '', /^20,000 lines$/);

  // The webhook: nothing to test for blanks; the test message reaches the receiver.
  await page.fill('input[name="webhookUrl"]', '   ');
  assert.equal(await page.isDisabled('.webhook-test'), true);
  await page.fill('input[name="webhookUrl"]', ` ${receiverUrl} `);
  await page.fill('input[name="webhookDelayMin"]', '3');
  await page.click('.webhook-test');
  await toast('Test message sent.');
  assert.equal(received.length, 1);
  assert.equal(received[0].path, '/hooks/e2e');
  const text = '[Parlowen] webhook test ✓';
  assert.deepEqual(JSON.parse(received[0].body), { content: text, message: text, text });

  // The file-manager verb is written and removed.
  const entry = join(host.home, 'data', 'applications', 'parlowen-open-folder.desktop');
  assert.equal(await page.isChecked('[data-setting="contextMenu"] input'), false);
  // Ticked only once the entries are written.
  await page.click('[data-setting="contextMenu"] input');
  await page.waitForSelector('[data-setting="contextMenu"] input:checked', WAIT);
  assert.equal(existsSync(entry), true);
  assert.match(readFileSync(entry, 'utf8'), /Exec=".*parlowen-testhost" --cwd %f/);
  await page.click('[data-setting="contextMenu"] input');
  await page.waitForSelector('[data-setting="contextMenu"] input:not(:checked)', WAIT);
  assert.equal(existsSync(entry), false);

  await inConfig(/webhookDelayMin = 3/);
  const saved = configText();
  for (const line of [
    'cursorStyle = "block"',
    'rightClick = "menu"',
    'copyOnSelect = true',
    'linkClick = "ctrl"',
    'defaultShell = "zsh"',
    'confirmQuit = false',
    'visualBell = true',
    'pasteUpload = true',
    'scrollback = 20000',
    `webhookUrl = " ${receiverUrl} "`,
    'wordSeparator = " ()"',
  ]) {
    assert.ok(saved.includes(line), `servers.toml lacks ${line}`);
  }
});

test('the pasted images of this computer are cleared after the question', async () => {
  await client.call('test:clear_recorded');
  await client.call('test:set', { key: 'dialog.confirm', value: true });
  // The active pane is a local shell: the target is this computer.
  await page.click('.clear-images');
  await toast('2 image(s) deleted');
  const asked = ((await client.call('test:recorded')) as { op: string; args: { message?: string } }[]).find((r) => r.op === 'dialog|confirm');
  assert.equal(asked?.args.message, 'Delete every image uploaded to “local”?');
  assert.deepEqual(readdirSync(join(host.home, '.parlowen', 'pastes')), []);
});

test('the start-up mode and the pinned list', async () => {
  await storeCall(page, 'togglePin', 'local');
  await section('startup');
  assert.equal(await page.textContent('.pinned-row .pinned-name'), 'Local Shell');
  assert.equal(await page.getAttribute('input[name="startupMode"]:checked', 'value'), 'pinned');
  await page.check('input[name="startupMode"][value="restore"]');
  await inConfig(/startupMode = "restore"/);
  assert.match(configText(), /restoreSessions = true/);
  await page.click('.pinned-row .icon-btn');
  await page.waitForSelector('.pinned-row', { ...WAIT, state: 'detached' });
  await storeCall(page, 'togglePin', 'local');
});

test('snippets are edited and saved', async () => {
  await section('snippets');
  await page.waitForSelector('.set-empty:text-is("No snippets yet.")', WAIT);
  await page.click('.snippet-add');
  await page.fill('.snippet-row >> nth=0 >> input[name="snippetName"]', 'status');
  await page.fill('.snippet-row >> nth=0 >> textarea', 'git status -sb');
  await page.click('.snippet-add'); // left blank: dropped at the save
  await page.click('.snippet-save');
  await toast('Snippets saved.');
  await page.waitForFunction(() => document.querySelectorAll('.snippet-row').length === 1, null, WAIT);
  assert.match(configText(), /body = "git status -sb"/);
  assert.equal(await page.isDisabled('.snippet-save'), true);

  // A snippet typed and not saved is not dropped by choosing another section without a question.
  await page.click('.snippet-add');
  await page.fill('.snippet-row >> nth=1 >> input[name="snippetName"]', 'deploy');
  await client.call('test:clear_recorded');
  await client.call('test:set', { key: 'dialog.confirm', value: false });
  await section('shortcuts');
  await eventually('the question asked', async () =>
    ((await client.call('test:recorded')) as { op: string }[]).some((r) => r.op === 'dialog|confirm'),
  );
  const asked = ((await client.call('test:recorded')) as { op: string; args: Record<string, unknown> }[]).find((r) => r.op === 'dialog|confirm');
  assert.deepEqual(
    [asked?.args.message, asked?.args.okLabel, asked?.args.cancelLabel],
    ['Discard the snippet changes that are not saved?', 'Discard', 'Keep editing'],
  );
  assert.equal(await page.getAttribute('.settings-content', 'data-section'), 'snippets');
  assert.equal(await page.inputValue('.snippet-row >> nth=1 >> input[name="snippetName"]'), 'deploy');
  await client.call('test:set', { key: 'dialog.confirm', value: true });
  await section('shortcuts');
  await page.waitForSelector('.settings-content[data-section="shortcuts"]', WAIT);
  assert.doesNotMatch(configText(), /deploy/);
});

test('a shortcut is rebound, taking its combo from another action', async () => {
  await section('shortcuts');
  const combo = (action: string) => page.textContent(`.shortcut-row[data-action="${action}"] .shortcut-combo`);
  await page.click('.shortcut-row[data-action="openSettings"] .sc-change');
  assert.equal(await combo('openSettings'), 'Press keys…');
  await page.keyboard.press('Control+3');
  await toast('Ctrl+1–9 is reserved for switching tabs');
  assert.equal(await combo('openSettings'), 'Ctrl+,');

  await page.click('.shortcut-row[data-action="openSettings"] .sc-change');
  await page.keyboard.press('Control+k');
  await toast('Moved Ctrl+K to this action');
  assert.equal(await combo('openSettings'), 'Ctrl+K');
  assert.equal(await combo('togglePalette'), 'None');
  assert.equal(await page.isVisible('.palette'), false); // the capture kept the key

  await page.click('.shortcut-row[data-action="gotoWaiting"] .sc-change');
  await page.keyboard.press('Escape');
  assert.equal(await combo('gotoWaiting'), 'Ctrl+Shift+A');
  assert.equal(await page.isVisible('.settings-window'), true);
  await inConfig(/togglePalette = ""/);
  assert.match(configText(), /openSettings = "ctrl\+k"/);

  // The new binding works: closed with Escape, opened again with Ctrl+K.
  await page.click('.settings-nav [data-section="shortcuts"]');
  await page.keyboard.press('Escape');
  await page.waitForSelector('.settings-window', { ...WAIT, state: 'detached' });
  await page.keyboard.press('Control+k');
  await page.waitForSelector('.settings-window', WAIT);
});

test('the manual, and the configuration file opened and revealed', async () => {
  await section('about');
  assert.equal(await page.$$eval('.manual li', (els) => els.length), 16);
  assert.equal(await page.textContent('.manual li:first-child b'), 'Servers');
  const path = join(host.home, 'config', 'Parlowen', 'servers.toml');
  await page.waitForSelector(`.config-path:text-is("${path}")`, WAIT);
  await page.click('.config-open');
  await page.click('.config-reveal');
  const opened = () => readFileSync(join(host.home, 'opened.txt'), 'utf8').trim().split('\n');
  await eventually('both opened', async () => existsSync(join(host.home, 'opened.txt')) && opened().length === 2);
  assert.deepEqual(opened().sort(), [path, join(host.home, 'config', 'Parlowen')].sort());
});

test('every setting is read back from servers.toml after a restart', async () => {
  // Past the last change's save.
  await inConfig(/openSettings = "ctrl\+k"/);
  assert.deepEqual(await app.quit(), []);
  await app.startAgain({ env: { SHELL: '/bin/sh' }, locale: 'en' });
  ({ host, client, page, problems } = app);
  await page.keyboard.press('Control+k'); // rebound: opens the settings, not the palette
  await page.waitForSelector('.settings-window', WAIT);
  assert.equal(await page.inputValue('.settings-window input[name="fontSize"]'), '20');
  assert.equal(await page.inputValue('.settings-window input[name="font"]'), 'Fira Code');
  assert.equal(await setting('cursorStyle'), 'block');
  assert.equal(await setting('defaultShell'), 'zsh');
  assert.equal(await setting('webhookDelayMin'), 3);
  assert.equal(await setting('startupMode'), 'restore');
  await section('snippets');
  assert.equal(await page.inputValue('.snippet-row textarea'), 'git status -sb');
});

test('the page reported no errors', () => {
  assert.deepEqual(problems, []);
});
