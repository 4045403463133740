import { existsSync, readFileSync } from 'node:fs';
import { fileURLToPath } from 'node:url';
import { defineConfig } from 'vitest/config';
import react from '@vitejs/plugin-react';

// Fonts must stay files of their own: the host serves each from its embedded table, and an
// inlined font would bloat the one style sheet that every window parses.
const FONT_FILE = /\.(woff2?|ttf|otf|eot)$/i;

// The back end's command table, which its build writes out: the bridge's tests hold every call
// the page makes against it. `make test-ui` builds it first and names it here.
const commandTablePath =
  process.env.PARLOWEN_COMMAND_TABLE ?? fileURLToPath(new URL('../build/command_table.json', import.meta.url));
const provide: Record<string, unknown> = {
  commandTablePath,
  commandTable: existsSync(commandTablePath) ? readFileSync(commandTablePath, 'utf8') : null,
};

export default defineConfig({
  plugins: [react()],
  base: '/',
  server: { port: 1420, strictPort: true },
  build: {
    outDir: 'dist',
    assetsDir: 'assets',
    emptyOutDir: true,
    assetsInlineLimit: (file: string) => (FONT_FILE.test(file) ? false : undefined),
  },
  test: {
    include: ['src/**/*.test.ts', 'src/**/*.test.tsx'],
    environment: 'node',
    // A hang guard, not a speed requirement: a first render on a busy two-core machine can take
    // seconds, and none of these tests measures time on the wall clock.
    testTimeout: 60_000,
    hookTimeout: 60_000,
    provide,
  },
});
