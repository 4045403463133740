// The main window in Chromium against the test host with real shells: language (the page's
// declared language and its CJK glyph forms) and theme follow the store at once, form controls
// included; a local shell opens, echoes what is typed, splits and closes, and its cursor blinks
// without an animation or a layout, in the cursor colour a program sets too; the search's
// selection is not copied; a context menu holds the keys, and the Escape that closes it reaches
// no terminal; an agent in a pane is marked waiting, notified, badged and answered with a quick
// reply whose bar leaves the question's lines in view; and a close request with a connected
// session asks before the window goes.
import assert from 'node:assert/strict';
import { join } from 'node:path';
import { after, before, test } from 'node:test';
import type { Page } from 'playwright-core';
import { REPO, type BridgeClient } from './harness.js';
import {
  App,
  BASHRC,
  eventually,
  panes,
  paneText,
  PROMPT_MARK,
  storeCall,
  typeLine,
  WAIT,
  waitForPaneStatus,
  waitForPaneText,
  type PaneView,
} from './page.js';

let app: App;
let client: BridgeClient;
let page: Page;
let problems: string[];

before(async () => {
  app = await App.start({ env: { SHELL: '/bin/bash' }, files: { '.bashrc': BASHRC } });
  ({ client, page, problems } = app);
});

after(() => app?.close());

interface WindowRecord {
  label: string;
  title: string;
  destroyed: boolean;
  badge: number;
}
const mainWindow = async () => ((await client.call('test:windows')) as WindowRecord[]).find((w) => w.label === 'main')!;
const recorded = async (op: string) =>
  ((await client.call('test:recorded')) as { op: string; args?: Record<string, unknown>; count?: number }[]).filter(
    (r) => r.op === op,
  );

// Opens a local shell from the sidebar and waits for its prompt; gives the new pane.
async function openLocalShell(): Promise<PaneView> {
  const before = new Set((await panes(page)).map((p) => p.paneId));
  await page.click('.sidebar-footer [data-action="local-shell"]');
  await page.waitForFunction((n) => document.querySelectorAll('.pane-box').length > n, before.size, WAIT);
  const pane = (await panes(page)).find((p) => !before.has(p.paneId))!;
  await waitForPaneStatus(page, pane.paneId, 'connected');
  await waitForPaneText(page, pane.paneId, PROMPT_MARK);
  return pane;
}

async function sessionGone(sessionId: string): Promise<string> {
  try {
    await client.call('ssh_send', { sessionId, b64: btoa('true\r') });
    return 'still there';
  } catch (e) {
    return String(e);
  }
}

test('language and theme follow the store at once', async () => {
  // Korean is the default language.
  assert.equal(await page.textContent('.welcome-sub'), '왼쪽에서 서버를 고르거나 로컬 셸을 여세요.');

  // The page declares the chosen language, and its font stacks name that language's CJK faces
  // first. Some Han characters have different standard forms in Korean, Chinese and Japanese:
  // drawn with the page's own stack, each language shows its own.
  const lang = () => page.evaluate(() => document.documentElement.lang);
  assert.equal(await lang(), 'ko');
  await page.evaluate(() => {
    const probe = document.createElement('div');
    probe.id = 'cjk-probe';
    probe.textContent = '次化';
    probe.style.cssText = 'position:fixed;left:0;top:0;z-index:99999;font:64px var(--ui);background:#fff;color:#000';
    document.body.append(probe);
  });
  const drawn = new Map<string, string>();
  for (const [locale, tag, region] of [
    ['zh', 'zh-Hans', 'SC'],
    ['ja', 'ja', 'JP'],
    ['en', 'en', 'KR'],
    ['ko', 'ko', 'KR'],
  ] as const) {
    await storeCall(page, 'setLocale', locale);
    assert.equal(await lang(), tag);
    const ui = await page.evaluate(() => getComputedStyle(document.documentElement).getPropertyValue('--ui'));
    assert.equal(/"Noto Sans CJK (\w+)"/.exec(ui)?.[1], region, `${locale}: ${ui}`);
    drawn.set(locale, (await page.locator('#cjk-probe').screenshot()).toString('base64'));
  }
  await page.evaluate(() => document.getElementById('cjk-probe')?.remove());
  assert.notEqual(drawn.get('zh'), drawn.get('ja'));
  assert.notEqual(drawn.get('zh'), drawn.get('ko'));
  assert.notEqual(drawn.get('ja'), drawn.get('ko'));

  await storeCall(page, 'setLocale', 'en');
  await page.waitForFunction(() => document.querySelector('.welcome-sub')?.textContent?.startsWith('Pick a server'), null, WAIT);
  assert.equal(await page.textContent('.sidebar-footer [data-action="local-shell"]'), '+ Local shell');

  const bg = () => page.evaluate(() => getComputedStyle(document.querySelector('.app-root')!).backgroundColor);
  assert.equal(await bg(), 'rgb(9, 11, 17)');
  await storeCall(page, 'setTheme', 'paper');
  assert.equal(await bg(), 'rgb(244, 241, 234)');
  await storeCall(page, 'setTheme', 'midnight');
  assert.equal(await bg(), 'rgb(9, 11, 17)');
  assert.equal((await mainWindow()).title, 'Parlowen');
});

// The mean brightness (0 to 255) of an element as drawn, read from its screenshot.
async function brightness(selector: string): Promise<number> {
  const png = (await page.locator(selector).first().screenshot()).toString('base64');
  return page.evaluate(async (data) => {
    const img = new Image();
    img.src = `data:image/png;base64,${data}`;
    await img.decode();
    const canvas = document.createElement('canvas');
    canvas.width = img.width;
    canvas.height = img.height;
    const g = canvas.getContext('2d')!;
    g.drawImage(img, 0, 0);
    const px = g.getImageData(0, 0, img.width, img.height).data;
    let sum = 0;
    for (let i = 0; i < px.length; i += 4) sum += 0.2126 * px[i] + 0.7152 * px[i + 1] + 0.0722 * px[i + 2];
    return sum / (px.length / 4);
  }, png);
}

test("form controls take the theme's colours", async () => {
  const rgb = (hex: string) => `rgb(${[1, 3, 5].map((i) => parseInt(hex.slice(i, i + 2), 16)).join(', ')})`;
  const themeVar = (name: string) => page.evaluate((n) => getComputedStyle(document.documentElement).getPropertyValue(n).trim(), name);
  const style = (selector: string, pseudo?: string) =>
    page.evaluate(
      ([sel, p]) => {
        const cs = getComputedStyle(document.querySelector(sel)!, p ?? null);
        return { background: cs.backgroundColor, color: cs.color };
      },
      [selector, pseudo] as const,
    );
  // The server editor's selects and placeholders, and the settings' check boxes and radio
  // buttons; dark themes draw them dark, the light one light, and the host's popups (a select's
  // list in the desktop window) are handed the theme's colours.
  const select = '.modal select[name="auth"]';
  const placeholder = '.modal input[name="name"]';
  try {
    for (const [theme, dark] of [
      ['midnight', true],
      ['dracula', true],
      ['ember', true],
      ['paper', false],
    ] as const) {
      await storeCall(page, 'setTheme', theme);
      await storeCall(page, 'openEditor');
      await page.waitForSelector(select, WAIT);
      assert.deepEqual(await style(select), { background: rgb(await themeVar('--bg')), color: rgb(await themeVar('--fg')) }, theme);
      assert.equal((await style(placeholder, '::placeholder')).color, rgb(await themeVar('--muted')), theme);
      const selectLight = await brightness(select);
      await page.keyboard.press('Escape');
      await page.waitForSelector(select, { state: 'detached', ...WAIT });

      await storeCall(page, 'toggleSettings', true);
      await page.click('.settings-window button[data-section="terminal"]');
      const box = '.settings-window input[type="checkbox"]:not(:checked)';
      await page.waitForSelector(box, WAIT);
      const boxLight = await brightness(box);
      // Drawn by the page: a checked one is filled with the theme's accent.
      const checked = '.settings-window input[type="checkbox"]:checked';
      assert.equal((await style(checked)).background, rgb(await themeVar('--accent')), theme);
      await page.click('.settings-window button[data-section="startup"]');
      const radio = '.settings-window input[type="radio"]:not(:checked)';
      await page.waitForSelector(radio, WAIT);
      const radioLight = await brightness(radio);
      await storeCall(page, 'toggleSettings', false);

      const popup = (await recorded('app|set_popup_colors')).at(-1)?.args;
      assert.deepEqual(popup, {
        background: await themeVar('--bg-2'),
        text: await themeVar('--fg'),
        muted: await themeVar('--muted'),
        accent: await themeVar('--accent'),
        onAccent: await themeVar('--on-accent'),
        border: await themeVar('--border'),
      }, theme);

      for (const [what, light] of [
        ['select', selectLight],
        ['check box', boxLight],
        ['radio button', radioLight],
      ] as const) {
        assert.ok(dark ? light < 110 : light > 150, `${theme}: the ${what} has a mean brightness of ${light.toFixed(0)}`);
      }
    }
  } finally {
    // A failure must not leave the next tests a dialog or another theme.
    await storeCall(page, 'closeEditor');
    await storeCall(page, 'toggleSettings', false);
    await storeCall(page, 'setTheme', 'midnight');
  }
});

test('a local shell opens, echoes, splits and closes', async () => {
  const first = await openLocalShell();
  await typeLine(page, first.paneId, 'echo hello-$((6*7))');
  await waitForPaneText(page, first.paneId, 'hello-42');

  // The status bar describes the active pane; the window is titled by its tab. What was just
  // typed counts as activity for a few seconds ("working"), after which the pane reads connected.
  await page.waitForFunction(() => document.querySelector('.sb-badge')?.textContent === 'connected', null, WAIT);
  assert.match((await page.textContent('[data-item="size"]')) ?? '', /^\d+×\d+$/);
  assert.equal((await mainWindow()).title, `${first.title} — Parlowen`);

  // Split from the tab's menu: a second shell beside the first, each with its own session.
  await page.click(`.tab[data-tab-id="${first.tabId}"]`, { button: 'right' });
  await page.click('.tab-menu [data-item="splitRight"]');
  await page.waitForFunction(() => document.querySelectorAll('.pane-box').length === 2, null, WAIT);
  const second = (await panes(page)).find((p) => p.paneId !== first.paneId)!;
  await waitForPaneStatus(page, second.paneId, 'connected');
  await waitForPaneText(page, second.paneId, PROMPT_MARK);
  await typeLine(page, second.paneId, 'echo second-$((2+3))');
  await waitForPaneText(page, second.paneId, 'second-5');
  const now = await panes(page);
  assert.notEqual(now[0].sessionId, now[1].sessionId);
  assert.equal(await page.locator('.divider-row').count(), 1);
  // The first pane's shell kept its own screen.
  assert.ok(!(await page.textContent(`[data-pane-id="${first.paneId}"] .xterm-rows`))!.includes('second-5'));

  // Dragging the divider past the window's edge stops at nine tenths, saved on release.
  const bar = (await page.locator('.divider-row').boundingBox())!;
  await page.mouse.move(bar.x + bar.width / 2, bar.y + bar.height / 2);
  await page.mouse.down();
  await page.mouse.move(page.viewportSize()!.width - 1, bar.y + bar.height / 2, { steps: 5 });
  await page.mouse.up();
  const ratio = await page.evaluate(() => {
    const store = (window as unknown as { __parlowenStore: { getState(): { tabs: { layout: { ratio?: number } }[] } } })
      .__parlowenStore;
    return store.getState().tabs[0].layout.ratio;
  });
  assert.equal(ratio, 0.9);
  const saved = await page.evaluate(() => localStorage.getItem('parlowen.tabs'));
  assert.match(saved ?? '', /"ratio":0\.9/);

  // Closing the pane ends its session; the first pane keeps running.
  await page.click(`[data-pane-id="${second.paneId}"] button[title="Close pane"]`);
  await page.waitForFunction(() => document.querySelectorAll('.pane-box').length === 1, null, WAIT);
  assert.equal(await sessionGone(now[1].sessionId!), 'no such session');
  await typeLine(page, first.paneId, 'echo still-$((1+1))');
  await waitForPaneText(page, first.paneId, 'still-2');

  // Closing the tab ends the last session and brings the welcome screen back.
  await page.click(`.tab[data-tab-id="${first.tabId}"] .tab-close`);
  await page.waitForSelector('.welcome', WAIT);
  assert.equal(await sessionGone(now[0].sessionId!), 'no such session');
  assert.equal((await mainWindow()).title, 'Parlowen');
});

test("the focused terminal's cursor blinks without an animation or a layout, in its cursor colour, only while focused", async () => {
  const pane = await openLocalShell();
  try {
    const cursor = `[data-pane-id="${pane.paneId}"] .xterm-screen .xterm-rows .xterm-cursor`;
    await page.focus(`[data-pane-id="${pane.paneId}"] textarea.xterm-helper-textarea`);
    // What a flip paints (the bar is a background), and what would lay the row out again.
    const looks = async () => {
      const paint = new Set<string>();
      const layout = new Set<string>();
      for (let i = 0; i < 10; i++) {
        const look = await page.evaluate((sel) => {
          const element = document.querySelector(sel)!;
          const style = getComputedStyle(element);
          return { paint: style.backgroundImage, layout: `${style.boxShadow} | ${style.borderBottomStyle} | ${element.getBoundingClientRect().width}` };
        }, cursor);
        paint.add(look.paint);
        layout.add(look.layout);
        await new Promise((r) => setTimeout(r, 150));
      }
      return { paint, layout };
    };
    // A running animation has the page draw every frame; the blink is two small frames a flip.
    assert.deepEqual(await page.evaluate(() => document.getAnimations().map((a) => (a as CSSAnimation).animationName)), []);
    const blinking = await looks();
    const bar = [...blinking.paint].join(' | ');
    assert.ok(blinking.paint.has('none') && blinking.paint.size === 2 && bar.includes('rgb(122, 162, 247)'), `the bar cursor's looks: ${bar}`);
    assert.equal(blinking.layout.size, 1, `the bar cursor's layout: ${[...blinking.layout].join(' / ')}`);

    // A cursor colour a program sets (OSC 12) is the blinking bar's as well.
    await typeLine(page, pane.paneId, "printf '\\033]12;#ff0000\\007'");
    await eventually('the bar in the colour the shell set', async () => [...(await looks()).paint].join(' ').includes('rgb(255, 0, 0)'));

    await page.evaluate(() => (document.activeElement as HTMLElement | null)?.blur());
    const resting = await looks();
    assert.equal(resting.paint.size, 1, `the unfocused cursor's looks: ${[...resting.paint].join(' | ')}`);
  } finally {
    await storeCall(page, 'closeTab', pane.tabId);
    await page.waitForSelector('.welcome', WAIT);
  }
});

test('a search selects its match without copying it; a selection with the pointer is copied', async () => {
  // Copy on selection is on: the default right button ("smart") turns it on.
  const pane = await openLocalShell();
  try {
    await typeLine(page, pane.paneId, 'echo word-$((1200+34))');
    await waitForPaneText(page, pane.paneId, 'word-1234');
    const copies = async () => (await recorded('clipboard|write_text')).map((r) => r.args?.text);
    const before = (await copies()).length;

    await page.keyboard.press('Control+f');
    await page.waitForSelector(`[data-pane-id="${pane.paneId}"] .term-search input`, WAIT);
    await page.keyboard.type('1234');
    await page.keyboard.press('Enter');
    await page.waitForFunction((id) => document.querySelectorAll(`[data-pane-id="${id}"] .xterm-selection div`).length > 0, pane.paneId, WAIT);
    // Four times the copy's delay, on the page's own clock: its copy timer, started earlier,
    // runs first however busy the machine is.
    await page.evaluate((ms) => new Promise((r) => setTimeout(r, ms)), 1000);
    assert.deepEqual((await copies()).slice(before), []);
    assert.equal(await page.locator('.toast').count(), 0);
    await page.keyboard.press('Escape');

    // A double click selects the word under the pointer, which is copied, with one check mark.
    const at = await page.evaluate((id) => {
      const row = Array.from(document.querySelectorAll(`[data-pane-id="${id}"] .xterm-rows > div`)).find((r) =>
        r.textContent?.startsWith('word-1234'),
      )!;
      const range = document.createRange();
      range.selectNodeContents(row);
      const box = range.getClientRects()[0];
      return { x: box.left + 4, y: box.top + box.height / 2 };
    }, pane.paneId);
    await page.mouse.dblclick(at.x, at.y);
    await eventually('the word copied', async () => (await copies()).slice(before).includes('word-1234'));
    assert.equal(await page.textContent('.toast'), 'Copied ✓');
  } finally {
    await storeCall(page, 'closeTab', pane.tabId);
    await page.waitForSelector('.welcome', WAIT);
  }
});

test('a middle click pastes the primary selection, never the clipboard, through the paste of the pane', async () => {
  const pane = await openLocalShell();
  const setHost = (key: string, value: unknown) => client.call('test:set', { key, value });
  const middleClick = async () => {
    const box = (await page.locator(`[data-pane-id="${pane.paneId}"] .xterm-screen`).boundingBox())!;
    await page.mouse.click(box.x + box.width / 2, box.y + box.height / 2, { button: 'middle' });
  };
  try {
    await setHost('clipboard.text', 'echo CLIPBOARD-SECRET');
    await setHost('clipboard.primary', 'echo MIDDLE-PRIMARY-$((6*7))');
    await middleClick();
    await waitForPaneText(page, pane.paneId, 'echo MIDDLE-PRIMARY-$((6*7))');
    await page.keyboard.press('Enter');
    await waitForPaneText(page, pane.paneId, 'MIDDLE-PRIMARY-42');
    const text = await paneText(page, pane.paneId);
    // Typed once, as one paste: never the clipboard, and not a second time by the browser.
    assert.equal(text.split('echo MIDDLE-PRIMARY').length - 1, 1, text);
    assert.ok(!text.includes('CLIPBOARD'), text);

    // Several lines ask first, as any paste does; Cancel types nothing.
    await storeCall(page, 'updateSettings', { pasteWarnMultiline: true });
    await setHost('dialog.confirm', false);
    await client.call('test:clear_recorded');
    await setHost('clipboard.primary', 'echo one\necho two\n');
    await middleClick();
    await eventually('the multi-line question', async () => (await recorded('dialog|confirm')).length > 0);
    assert.equal((await recorded('dialog|confirm'))[0].args?.message, 'Pasting 2 lines — they may run in the shell immediately. Continue?');
    await typeLine(page, pane.paneId, 'echo after-$((1+2))');
    await waitForPaneText(page, pane.paneId, 'after-3');
    assert.ok(!(await paneText(page, pane.paneId)).includes('echo one'));
    assert.deepEqual(await recorded('clipboard|read_text'), []);
  } finally {
    await storeCall(page, 'updateSettings', { pasteWarnMultiline: false });
    await setHost('dialog.confirm', true);
    await setHost('clipboard.primary', null);
    await storeCall(page, 'closeTab', pane.tabId);
    await page.waitForSelector('.welcome', WAIT);
  }
});

test('a context menu takes the keys while open, and the Escape that closes it reaches no terminal', async () => {
  // `cat -v` shows what reaches the program: an Escape would show as ^[ before the next line.
  const first = await openLocalShell();
  const second = await openLocalShell();
  const menu = '.tab-menu';
  const focusInMenu = () => page.evaluate((sel) => document.querySelector(sel)?.contains(document.activeElement) ?? false, menu);
  const noEscape = async (paneId: string, line: string) => {
    await page.keyboard.type(line);
    await page.keyboard.press('Enter');
    await waitForPaneText(page, paneId, `${line}\n${line}`); // the echo, then cat's copy
    const text = await paneText(page, paneId);
    assert.ok(!text.includes('^['), text);
  };
  try {
    await client.call('test:clear_recorded');
    await page.click(`.tab[data-tab-id="${first.tabId}"]`);
    await typeLine(page, first.paneId, 'cat -v');

    // The pane's menu (Shift and the right button) holds the focus; Escape closes it and gives the
    // keys back to the terminal.
    const screen = (await page.locator(`[data-pane-id="${first.paneId}"] .xterm-screen`).boundingBox())!;
    await page.keyboard.down('Shift');
    await page.mouse.click(screen.x + 60, screen.y + 60, { button: 'right' });
    await page.keyboard.up('Shift');
    await page.waitForSelector(menu, WAIT);
    assert.ok(await focusInMenu(), 'the focus is not in the pane menu');
    await page.keyboard.press('Escape');
    await page.waitForSelector(menu, { state: 'detached', ...WAIT });
    await noEscape(first.paneId, 'def');

    // The tab menu of a tab that is not the shown one: the right-click shows its tab, the menu
    // takes the focus from that tab's terminal, holds every tooltip back, and Escape gives the
    // keys back to that terminal.
    await page.click(`.tab[data-tab-id="${second.tabId}"]`);
    await page.click(`.tab[data-tab-id="${first.tabId}"]`, { button: 'right' });
    await page.waitForSelector(menu, WAIT);
    assert.equal(await page.evaluate(() => (window as unknown as { __parlowenStore: { getState(): { activeTabId: string } } }).__parlowenStore.getState().activeTabId), first.tabId);
    // The shown pane is fitted to its box after the menu opened; the menu keeps the focus.
    await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
    assert.ok(await focusInMenu(), 'the focus is not in the tab menu');
    assert.equal(await page.locator('.tab[title]').count(), 0);
    await page.keyboard.press('Escape');
    await page.waitForSelector(menu, { state: 'detached', ...WAIT });
    assert.equal(await page.locator('.tab[title]').count(), 2);
    await noEscape(first.paneId, 'jkl');
    // The host held its own tooltips back while each menu was open.
    assert.deepEqual((await recorded('app|hold_tooltips')).map((r) => r.args?.held), [true, false, true, false]);
  } finally {
    await storeCall(page, 'closeTab', second.tabId);
    await storeCall(page, 'closeTab', first.tabId);
    await page.waitForSelector('.welcome', WAIT);
  }
});

test("emoji are drawn in colour in the page's own fonts", async () => {
  // The first-connection toast's key, the pin mark, the status bar's picture and the menu's bin
  // and clipboard: without a colour emoji font they come out as grey boxes.
  const coloured = await page.evaluate(() => {
    const canvas = document.createElement('canvas');
    canvas.width = 400;
    canvas.height = 60;
    const g = canvas.getContext('2d')!;
    g.font = `40px ${getComputedStyle(document.documentElement).getPropertyValue('--ui')}`;
    g.textBaseline = 'top';
    const counts: number[] = [];
    for (const emoji of ['🔑', '📌', '🖼', '🗑', '📋']) {
      g.clearRect(0, 0, canvas.width, canvas.height);
      g.fillStyle = '#808080';
      g.fillText(emoji, 4, 4);
      const px = g.getImageData(0, 0, canvas.width, canvas.height).data;
      let n = 0;
      for (let i = 0; i < px.length; i += 4) {
        const [r, gr, b] = [px[i], px[i + 1], px[i + 2]];
        if (px[i + 3] > 128 && Math.max(r, gr, b) - Math.min(r, gr, b) > 60) n++;
      }
      counts.push(n);
    }
    return counts;
  });
  assert.ok(coloured.every((n) => n > 100), `coloured pixels per emoji: ${coloured.join(', ')}`);
});

test('files dropped on the window: the overlay names the target, and only images of a live pane go on', async () => {
  const dropMessage = async () => {
    await page.waitForSelector('.drop-msg', WAIT);
    return page.textContent('.drop-msg');
  };
  const drop = (paths: string[]) => client.call('test:drop', { label: 'main', paths });
  const drag = (type: string) =>
    client.call('test:emit', { label: 'main', event: 'drag-drop', payload: { type, paths: [], position: { x: 0, y: 0 } } });

  await drop(['/tmp/shot.png']);
  assert.equal(await dropMessage(), 'Open a connected tab first (drops go to the active tab\'s server)');

  const pane = await openLocalShell();
  await drag('enter');
  await page.waitForSelector('.drop-overlay', WAIT);
  assert.equal(await page.textContent('.drop-target'), '🖥Upload to local');
  await drag('leave');
  await page.waitForSelector('.drop-overlay', { state: 'detached', ...WAIT });

  await drop(['/tmp/notes.txt', '/tmp/report.pdf']);
  await page.waitForFunction(() => document.querySelector('.drop-msg')?.textContent === 'Not an image file', null, WAIT);
  await drop([]);
  await page.waitForFunction(() => document.querySelector('.drop-msg')?.textContent === 'No files were dropped', null, WAIT);
  await page.click(`.tab[data-tab-id="${pane.tabId}"] .tab-close`);
  await page.waitForSelector('.welcome', WAIT);
});

// The emulator's rows on screen, and where its last row ends and the quick-reply bar begins.
async function paneGeometry(paneId: string) {
  return page.evaluate((id) => {
    const box = document.querySelector(`[data-pane-id="${id}"]`)!;
    const screen = box.querySelector('.xterm-screen')!.getBoundingClientRect();
    const bar = box.querySelector('.approve-bar')?.getBoundingClientRect();
    return { rows: box.querySelector('.xterm-rows')!.children.length, screenBottom: screen.bottom, barTop: bar?.top };
  }, paneId);
}

test('an agent waiting in a background tab is notified, badged and answered with a quick reply', async () => {
  await storeCall(page, 'updateSettings', { quickApprove: true });
  await client.call('test:clear_recorded');
  const agent = await openLocalShell();
  const full = await paneGeometry(agent.paneId);
  await typeLine(page, agent.paneId, `bash ${join(REPO, 'tests/e2e/fixtures/fake-agent.sh')} 2`);
  await page.waitForFunction((id) => document.querySelector(`.tab[data-tab-id="${id}"] .dot.agent-working`), agent.tabId, WAIT);
  // Another tab in front: the window is not looking at the agent.
  await openLocalShell();

  await page.waitForSelector(`.tab[data-tab-id="${agent.tabId}"] .dot.agent-waiting`, WAIT);
  assert.equal((await page.textContent('[data-item="chip"]'))?.trim(), '⏸ 1');
  await eventually('a notification', async () => (await recorded('notification|notify')).length > 0);
  const notes = await recorded('notification|notify');
  assert.deepEqual(
    notes.map((n) => n.args),
    [{ title: 'Waiting for input', body: agent.title }],
  );
  assert.equal((await mainWindow()).badge, 1);

  // Back to the agent's tab: the terminal gives the bar its own strip, so the bar covers none
  // of the question's lines, and the shell is told of the smaller size.
  await page.click(`.tab[data-tab-id="${agent.tabId}"] .tab-title`);
  await page.waitForSelector(`[data-pane-id="${agent.paneId}"] .approve-bar`, WAIT);
  await page.waitForFunction(
    ([id, rows]) => document.querySelector(`[data-pane-id="${id}"] .xterm-rows`)!.children.length < rows,
    [agent.paneId, full.rows] as const,
    WAIT,
  );
  const shrunk = await paneGeometry(agent.paneId);
  assert.ok(shrunk.barTop! >= shrunk.screenBottom, `the bar (top ${shrunk.barTop}) overlaps the rows (bottom ${shrunk.screenBottom})`);
  await waitForPaneText(page, agent.paneId, '3. No, and tell me what to do differently');
  await eventually('the new size in the store', async () => {
    const rows = await page.evaluate((id) => {
      type Node = { type: 'pane'; pane: { id: string; rows?: number } } | { type: 'split'; a: Node; b: Node };
      const find = (n: Node): number | undefined =>
        n.type === 'pane' ? (n.pane.id === id ? n.pane.rows : undefined) : (find(n.a) ?? find(n.b));
      const store = (window as unknown as { __parlowenStore: { getState(): { tabs: { layout: Node }[] } } }).__parlowenStore;
      return store.getState().tabs.map((t) => find(t.layout)).find((r) => r !== undefined);
    }, agent.paneId);
    return rows === shrunk.rows;
  });

  // The quick reply answers without Enter; with the bar gone the terminal takes its room back.
  await page.click(`[data-pane-id="${agent.paneId}"] .approve-bar button:text-is("1")`);
  await waitForPaneText(page, agent.paneId, 'got: 1');
  await page.waitForSelector(`[data-pane-id="${agent.paneId}"] .approve-bar`, { state: 'detached', ...WAIT });
  await page.waitForFunction(
    ([id, rows]) => document.querySelector(`[data-pane-id="${id}"] .xterm-rows`)!.children.length === rows,
    [agent.paneId, full.rows] as const,
    WAIT,
  );
  await page.waitForSelector(`.tab[data-tab-id="${agent.tabId}"] .dot:not(.agent-waiting)`, WAIT);
  await eventually('the badge cleared', async () => (await mainWindow()).badge === 0);
});

test('a close request with a connected session asks first', async () => {
  const connected = (await panes(page)).filter((p) => p.status === 'connected').length;
  assert.ok(connected > 0);
  await client.call('test:close_request', { label: 'main' });
  await page.waitForSelector('.quit-card', WAIT);
  assert.equal(await page.textContent('.quit-card p'), `${connected} session(s) still connected. Quit anyway?`);
  await page.click('.quit-card button:text-is("Cancel")');
  await page.waitForSelector('.quit-card', { state: 'detached', ...WAIT });
  assert.equal((await mainWindow()).destroyed, false);

  await client.call('test:close_request', { label: 'main' });
  await page.click('.quit-card button:text-is("Quit")');
  await eventually('the window destroyed', async () => (await mainWindow()).destroyed);
});

test('the page reported no errors', () => {
  assert.deepEqual(problems, []);
});
