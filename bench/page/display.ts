// X displays and processes for the benchmarks that run windows: an Xvfb of their own, and the
// names of the processes they measure.
import type { ChildProcess } from 'node:child_process';
import { mkdirSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { spawnTied } from '../../tests/e2e/services.js';

export const comm = (pid: number): string => {
  try {
    return readFileSync(`/proc/${pid}/comm`, 'utf8').trim();
  } catch {
    return '?';
  }
};

// An X display of its own, with its frame buffer in DIR/screen for bench_screen to map.
export async function startXvfb(dir: string): Promise<{ xvfb: ChildProcess; display: string }> {
  mkdirSync(join(dir, 'screen'), { recursive: true });
  const xvfb = spawnTied(['Xvfb', '-displayfd', '3', '-screen', '0', '1280x800x24', '-fbdir', join(dir, 'screen'), '-nolisten', 'tcp'], {
    stdio: ['ignore', 'ignore', 'ignore', 'pipe'],
  });
  const display = await new Promise<string | undefined>((res) => {
    let text = '';
    const timer = setTimeout(() => res(undefined), 20_000);
    xvfb.once('exit', () => res(undefined));
    (xvfb.stdio[3] as NodeJS.ReadableStream).setEncoding('utf8');
    (xvfb.stdio[3] as NodeJS.ReadableStream).on('data', (d: string) => {
      text += d;
      if (text.includes('\n')) {
        clearTimeout(timer);
        res(`:${text.trim()}`);
      }
    });
  });
  if (!display) {
    xvfb.kill('SIGKILL');
    throw new Error('Xvfb did not start within 20 s');
  }
  return { xvfb, display };
}
