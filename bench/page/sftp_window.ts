// The file manager with a remote folder of 50,000 entries, in Chromium against the test host
// and a real sshd on 127.0.0.1: how long from asking for the folder to its first rows on
// screen, how long a sort by size takes to show, and the frame times while the list scrolls.
// The peer is the listing itself: the same `sftp_list` call made bare over the page's bridge,
// with no window around it. Prints numbers; asserts nothing.
import { execFileSync } from 'node:child_process';
import { closeSync, mkdtempSync, openSync, rmSync, chmodSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { BridgeClient, launchChromium, startTestHost } from '../../tests/e2e/harness.js';
import { startKeyring, TEST_PASSWORD, TEST_USER, TestSshd, testUserExists } from '../../tests/e2e/services.js';

const ENTRIES = Number(process.env.PARLOWEN_BENCH_ENTRIES ?? 50_000);
const SERVER_ID = 'bench-files';
const RUNS = 3;
const SCROLL_MS = 3000;

interface PageGlobal {
  __parlowenSftp: { getState(): { sessionId: string; list(pane: string, path: string): Promise<void>; setSort(p: string, k: string): void } };
  __parlowenBridge: { invoke(cmd: string, args: Record<string, unknown>): Promise<unknown> };
}

const median = (xs: number[]): number => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const ms = (x: number): string => `${x.toFixed(1)} ms`;

async function main(): Promise<void> {
  if (!testUserExists()) {
    console.log(`sftp window: skipped, no account ${TEST_USER} (scripts/test-users.sh makes it, as root)`);
    return;
  }
  const folder = mkdtempSync(join(tmpdir(), 'parlowen-bench-big-'));
  chmodSync(folder, 0o755);
  for (let i = 0; i < ENTRIES; i++) {
    // Names of several lengths and a few folders, so the sort has real work.
    closeSync(openSync(join(folder, `${(i * 7919) % ENTRIES}-entry-${'x'.repeat(i % 13)}.dat`), 'w'));
  }
  execFileSync('sh', ['-c', `cd '${folder}' && for i in 1 2 3 4 5; do mkdir dir-$i; done`]);

  const sshd = await TestSshd.start();
  const keyring = await startKeyring();
  const config = [
    'version = 1', '', '[[servers]]', `id = "${SERVER_ID}"`, 'kind = "ssh"', 'name = "bench"',
    `host = "${sshd.host}"`, `port = ${sshd.port}`, `user = "${TEST_USER}"`, 'auth = "password"', '',
  ].join('\n');
  const host = await startTestHost({ env: keyring.env, files: { 'config/Parlowen/servers.toml': config } });
  const browser = await launchChromium();
  try {
    const client = await BridgeClient.connect(host, 'bench');
    await client.call('set_secret', { serverId: SERVER_ID, secret: TEST_PASSWORD });
    const page = await browser.context.newPage();
    page.on('crash', () => console.error('sftp window: the page crashed'));
    page.on('pageerror', (e) => console.error('sftp window: page error', e.message));
    await page.setViewportSize({ width: 1280, height: 800 });
    await page.goto(`${host.origin}/index.html?sftp=${SERVER_ID}&token=${encodeURIComponent(host.token)}`);
    await page
      .waitForFunction(() => (window as unknown as PageGlobal).__parlowenSftp?.getState().sessionId, null, { timeout: 60_000 })
      .catch(async (e: unknown) => {
        throw new Error(`no session: ${await page.textContent('.sftp-status-text').catch(() => '?')}\n${e}`);
      });

    const bare: number[] = [];
    const open: number[] = [];
    const sort: number[] = [];
    for (let run = 0; run < RUNS; run++) {
      bare.push(
        await page.evaluate(async (path) => {
          const g = window as unknown as PageGlobal;
          const t0 = performance.now();
          await g.__parlowenBridge.invoke('sftp_list', { id: g.__parlowenSftp.getState().sessionId, path });
          return performance.now() - t0;
        }, folder),
      );
      // From the request to the first frame that shows rows of the folder.
      open.push(
        await page.evaluate(async ([path, n]) => {
          const g = window as unknown as PageGlobal;
          const s = g.__parlowenSftp.getState();
          await s.list('remote', '/');
          const t0 = performance.now();
          void s.list('remote', path);
          const shown = () => {
            const list = document.querySelector('[data-pane="remote"] .sftp-list');
            return list?.getAttribute('data-count') === String(n) && list.querySelector('.sftp-row') !== null;
          };
          await new Promise<void>((res) => {
            const tick = () => (shown() ? requestAnimationFrame(() => res()) : requestAnimationFrame(tick));
            requestAnimationFrame(tick);
          });
          return performance.now() - t0;
        }, [folder, ENTRIES + 5] as const),
      );
      // The click sorts and draws at once; the second frame after it is the first painted.
      sort.push(
        await page.evaluate(async (key) => {
          const t0 = performance.now();
          (document.querySelector(`[data-pane="remote"] [data-sort="${key}"]`) as HTMLElement).click();
          await new Promise<void>((res) => requestAnimationFrame(() => requestAnimationFrame(() => res())));
          return performance.now() - t0;
        }, run % 2 === 0 ? 'size' : 'name'),
      );
    }

    // Scrolls the list steadily through the folder and records the time between frames.
    const frames = await page.evaluate(async (duration) => {
      const list = document.querySelector('[data-pane="remote"] .sftp-list') as HTMLElement;
      const gaps: number[] = [];
      const step = (list.scrollHeight - list.clientHeight) / (duration / 16.7);
      return new Promise<number[]>((res) => {
        let last = performance.now();
        const end = last + duration;
        const tick = (now: number) => {
          gaps.push(now - last);
          last = now;
          list.scrollTop += step;
          if (now < end) requestAnimationFrame(tick);
          else res(gaps);
        };
        requestAnimationFrame(tick);
      });
    }, SCROLL_MS);
    frames.sort((a, b) => a - b);
    const mean = frames.reduce((a, b) => a + b, 0) / frames.length;

    const reply = median(bare);
    const drawn = median(open);
    console.log(`sftp window: remote folder of ${ENTRIES + 5} entries (Chromium, test host, sshd on 127.0.0.1; median of ${RUNS})`);
    console.log(`  sftp_list reply alone (peer)       ${ms(reply)}`);
    console.log(`  request to first rows drawn        ${ms(drawn)}  (${(drawn / reply).toFixed(2)} × the reply alone)`);
    console.log(`  sort change to rows drawn          ${ms(median(sort))}`);
    console.log(
      `  frames while scrolling (${frames.length})      mean ${ms(mean)}, p95 ${ms(frames[Math.floor(frames.length * 0.95)])}, max ${ms(frames[frames.length - 1])}`,
    );
    client.close();
  } finally {
    await browser.close().catch(() => {});
    host.cleanup();
    await keyring.stop();
    await sshd.stop();
    rmSync(folder, { recursive: true, force: true });
  }
}

await main().catch((e: unknown) => {
  console.error('sftp window:', e);
  process.exitCode = 1;
});
