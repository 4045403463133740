// Driving the main window in Chromium: starting the program with it, opening it, reading the
// store the page exposes to test-host pages, and typing into and reading from a terminal pane.
import type { Page } from 'playwright-core';
import { BridgeClient, launchChromium, startTestHost, type Browser, type TestHost, type TestHostOptions } from './harness.js';

export const WAIT = { timeout: 60_000 }; // a hang guard, not a speed requirement

export interface PaneView {
  tabId: string;
  paneId: string;
  kind: string;
  serverId?: string;
  status: string;
  sessionId?: string;
  title: string;
  agentState?: string;
  error?: string;
}

export interface MainPage {
  page: Page;
  problems: string[];
}

// Opens the main window; `locale` is stored first, so the page starts in that language.
export async function openMain(browser: Browser, host: TestHost, locale?: string): Promise<MainPage> {
  const page = await browser.context.newPage();
  const problems: string[] = [];
  page.on('pageerror', (e) => problems.push(`page error: ${e.message}`));
  page.on('console', (m) => {
    if (m.type() === 'error') problems.push(`console: ${m.text()}`);
  });
  if (locale) await page.addInitScript((l) => localStorage.setItem('parlowen.locale', l), locale);
  await page.goto(host.url);
  await page.waitForSelector('.app-root', WAIT);
  await page.waitForFunction(() => '__parlowenStore' in window, null, WAIT);
  return { page, problems };
}

export interface AppOptions extends TestHostOptions {
  // The page's language (stored before it opens).
  locale?: string;
  // Runs once the program has started and the bridge client is connected, before the page
  // opens: for what the page should find at its start (saved servers, secrets, files).
  beforeOpen?: (client: BridgeClient, host: TestHost) => Promise<void> | void;
}

// The program as most tests meet it: a test host, Chromium, a bridge client beside the page
// (the label "test") for the host's test commands, and the main window. `close` ends all of it;
// `quit` and `startAgain` end and start the program in the same home, as a person restarting it.
export class App {
  private constructor(
    readonly browser: Browser,
    public host: TestHost,
    public client: BridgeClient,
    public page: Page,
    public problems: string[],
  ) {}

  static async start(options: AppOptions = {}): Promise<App> {
    const browser = await launchChromium();
    try {
      const [host, client, page, problems] = await App.open(browser, options);
      return new App(browser, host, client, page, problems);
    } catch (e) {
      await browser.close();
      throw e;
    }
  }

  private static async open(browser: Browser, options: AppOptions): Promise<[TestHost, BridgeClient, Page, string[]]> {
    const host = await startTestHost(options);
    let client: BridgeClient | undefined;
    try {
      client = await BridgeClient.connect(host, 'test');
      await options.beforeOpen?.(client, host);
      const { page, problems } = await openMain(browser, host, options.locale);
      return [host, client, page, problems];
    } catch (e) {
      client?.close();
      host.cleanup();
      throw e;
    }
  }

  // Closes the page and ends the program with SIGTERM; its home and the browser stay. Gives
  // what the page reported until then.
  async quit(): Promise<string[]> {
    this.client.close();
    await this.page.close();
    await this.host.stop();
    return this.problems;
  }

  // After `quit`: the program again in the same home, with a new client and main window.
  async startAgain(options: Omit<AppOptions, 'home'> = {}): Promise<void> {
    [this.host, this.client, this.page, this.problems] = await App.open(this.browser, { ...options, home: this.host.home });
  }

  async close(): Promise<void> {
    this.client.close();
    await this.browser.close();
    this.host.cleanup();
  }
}

// Every pane of every tab, in tab and tree order, as the store has them.
export function panes(page: Page): Promise<PaneView[]> {
  return page.evaluate(() => {
    type Node = { type: 'pane'; pane: Record<string, unknown> } | { type: 'split'; a: Node; b: Node };
    const store = (window as unknown as { __parlowenStore: { getState(): { tabs: { id: string; layout: Node }[] } } })
      .__parlowenStore;
    const out: PaneView[] = [];
    const walk = (tabId: string, n: Node): void => {
      if (n.type === 'split') {
        walk(tabId, n.a);
        walk(tabId, n.b);
        return;
      }
      const p = n.pane;
      out.push({
        tabId,
        paneId: p.id as string,
        kind: p.kind as string,
        serverId: p.serverId as string | undefined,
        status: p.status as string,
        sessionId: p.sessionId as string | undefined,
        title: p.title as string,
        agentState: p.agentState as string | undefined,
        error: p.error as string | undefined,
      });
    };
    for (const tab of store.getState().tabs) walk(tab.id, tab.layout);
    return out;
  });
}

// Calls a store action by name with JSON arguments.
export function storeCall(page: Page, action: string, ...args: unknown[]): Promise<unknown> {
  return page.evaluate(
    ([name, list]) => {
      const state = (window as unknown as { __parlowenStore: { getState(): Record<string, (...a: unknown[]) => unknown> } })
        .__parlowenStore.getState();
      return state[name](...list);
    },
    [action, args] as const,
  );
}

export async function waitForPaneStatus(page: Page, paneId: string, status: string): Promise<void> {
  await page.waitForFunction(
    ([id, want]) => {
      type Node = { type: 'pane'; pane: { id: string; status: string } } | { type: 'split'; a: Node; b: Node };
      const find = (n: Node): string | undefined =>
        n.type === 'pane' ? (n.pane.id === id ? n.pane.status : undefined) : (find(n.a) ?? find(n.b));
      const store = (window as unknown as { __parlowenStore: { getState(): { tabs: { layout: Node }[] } } }).__parlowenStore;
      return store.getState().tabs.some((t) => find(t.layout) === want);
    },
    [paneId, status] as const,
    WAIT,
  );
}

// The pane's visible rows as lines of text (the DOM renderer's rows).
export function paneText(page: Page, paneId: string): Promise<string> {
  return page.evaluate((id) => {
    const rows = document.querySelector(`[data-pane-id="${id}"] .xterm-rows`);
    return rows ? Array.from(rows.children, (r) => r.textContent ?? '').join('\n') : '';
  }, paneId);
}

export async function waitForPaneText(page: Page, paneId: string, needle: string): Promise<void> {
  try {
    await page.waitForFunction(
      ([id, text]) => {
        const rows = document.querySelector(`[data-pane-id="${id}"] .xterm-rows`);
        return rows ? Array.from(rows.children, (r) => r.textContent ?? '').join('\n').includes(text) : false;
      },
      [paneId, needle] as const,
      WAIT,
    );
  } catch (e) {
    throw new Error(`pane ${paneId} never showed ${JSON.stringify(needle)}; it shows:\n${await paneText(page, paneId)}\n${e}`);
  }
}

// Types into the pane's emulator as a person would, then Enter.
export async function typeLine(page: Page, paneId: string, text: string): Promise<void> {
  await page.focus(`[data-pane-id="${paneId}"] textarea.xterm-helper-textarea`);
  await page.keyboard.type(text);
  await page.keyboard.press('Enter');
}

// A prompt that shows only once the shell has read its start-up file: typing before it would
// race the shell's own terminal set-up. No history file: a shell ending with its test would
// write it into a home that is being removed.
export const PROMPT_MARK = 'E2E-READY';
export const BASHRC = `unset HISTFILE\nPS1='\\[\\e[48;2;255;0;170m\\e[38;2;255;255;255m\\] ${PROMPT_MARK} \\[\\e[0m\\] \\$ '\n`;

// Polls a condition outside the page (the host's records, say) until it holds.
export async function eventually(what: string, check: () => Promise<boolean>): Promise<void> {
  const give = Date.now() + WAIT.timeout;
  while (!(await check())) {
    if (Date.now() > give) throw new Error(`never happened: ${what}`);
    await new Promise((r) => setTimeout(r, 50));
  }
}
