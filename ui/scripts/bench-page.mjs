// Runs the page benchmarks of bench/page: builds the bare page into BUILD/page with Vite, then
// transpiles the runner with the end-to-end helpers it shares (tests/e2e) and runs it with
// node. Node 20 cannot load TypeScript, so the files are stripped of their types (not checked:
// `npm run typecheck` checks them) into node_modules/.cache, where `playwright-core` resolves.
//
//   node scripts/bench-page.mjs BUILD      (BUILD: the benchmark build, e.g. ../build-bench)
import { spawnSync } from 'node:child_process';
import { mkdirSync, readdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import ts from 'typescript';
import { build } from 'vite';

const uiDir = resolve(dirname(fileURLToPath(import.meta.url)), '..');
const repo = resolve(uiDir, '..');
const benchBuild = resolve(process.argv[2] ?? join(repo, 'build-bench'));
const pageDir = join(repo, 'bench', 'page');
const outDir = join(uiDir, 'node_modules', '.cache', 'parlowen-bench-page');

await build({
  configFile: false,
  root: pageDir,
  base: './',
  logLevel: 'warn',
  build: { outDir: join(benchBuild, 'page'), emptyOutDir: true, rollupOptions: { input: join(pageDir, 'bare.html') } },
});

rmSync(outDir, { recursive: true, force: true });
mkdirSync(outDir, { recursive: true });
writeFileSync(join(outDir, 'package.json'), '{"type":"module"}\n');
const sources = [
  ...readdirSync(join(repo, 'tests', 'e2e'))
    .filter((f) => f.endsWith('.ts') && !f.endsWith('.spec.ts'))
    .map((f) => join(repo, 'tests', 'e2e', f)),
  ...['page_bench.ts', 'display.ts', 'idle.ts'].map((name) => join(pageDir, name)),
];
for (const file of sources) {
  const name = file.slice(file.lastIndexOf('/') + 1);
  const { outputText } = ts.transpileModule(readFileSync(file, 'utf8'), {
    fileName: name,
    compilerOptions: { module: ts.ModuleKind.ESNext, target: ts.ScriptTarget.ES2022 },
  });
  // The runner imports its helpers from tests/e2e; here they lie beside it.
  writeFileSync(join(outDir, name.replace(/\.ts$/, '.js')), outputText.replaceAll('../../tests/e2e/', './'));
}

const result = spawnSync(process.execPath, [join(outDir, 'page_bench.js')], {
  stdio: 'inherit',
  env: {
    ...process.env,
    PARLOWEN_ROOT: repo,
    PARLOWEN_BENCH_BUILD: benchBuild,
    PARLOWEN_TESTHOST: process.env.PARLOWEN_TESTHOST ?? join(benchBuild, 'parlowen-testhost'),
  },
});
process.exit(result.status ?? 1);
