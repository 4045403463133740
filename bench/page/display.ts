// X displays and processes for the benchmarks that run windows: an Xvfb of their own, the
// desktop program's surroundings on it, and the names of the processes they measure.
import { mkdirSync, readFileSync } from 'node:fs';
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

// The desktop program's surroundings: `home` with its XDG folders (made here), the display and
// the session bus; nothing of the caller's but PATH.
export function desktopEnv(home: string, display: string, busAddress: string): NodeJS.ProcessEnv {
  const env: NodeJS.ProcessEnv = {
    PATH: process.env.PATH,
    HOME: home,
    SHELL: '/bin/bash',
    DISPLAY: display,
    DBUS_SESSION_BUS_ADDRESS: busAddress,
    GDK_BACKEND: 'x11',
    NO_AT_BRIDGE: '1',
  };
  for (const [name, sub] of Object.entries({ XDG_CONFIG_HOME: 'config', XDG_DATA_HOME: 'data', XDG_CACHE_HOME: 'cache', XDG_RUNTIME_DIR: 'run' })) {
    env[name] = join(home, sub);
    mkdirSync(env[name]!, { recursive: true, mode: 0o700 });
  }
  return env;
}
