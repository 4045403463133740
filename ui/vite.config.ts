import { defineConfig } from 'vitest/config';
import react from '@vitejs/plugin-react';

// Fonts must stay files of their own: the host serves each from its embedded table, and an
// inlined font would bloat the one style sheet that every window parses.
const FONT_FILE = /\.(woff2?|ttf|otf|eot)$/i;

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
  },
});
