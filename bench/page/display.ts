// X displays and processes for the benchmarks that run windows: an Xvfb of their own, and the
// names of the processes they measure.
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { startXvfb, type XDisplay } from '../../tests/e2e/services.js';

export const comm = (pid: number): string => {
  try {
    return readFileSync(`/proc/${pid}/comm`, 'utf8').trim();
  } catch {
    return '?';
  }
};

// An X display of its own, with its frame buffer in DIR/screen for bench_screen to map.
export const startScreen = (dir: string): Promise<XDisplay> => startXvfb({ width: 1280, height: 800 }, join(dir, 'screen'));
