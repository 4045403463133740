// Runs the page benchmarks under bench/page (Chromium against the test host). Like the
// end-to-end runner, it strips the types of each TypeScript file into node_modules/.cache,
// keeping the folder layout, so the benchmarks can share the end-to-end helpers.
import { spawnSync } from 'node:child_process';
import { mkdirSync, readdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import ts from 'typescript';

const uiDir = resolve(dirname(fileURLToPath(import.meta.url)), '..');
const repo = resolve(uiDir, '..');
const outDir = join(uiDir, 'node_modules', '.cache', 'parlowen-bench');

rmSync(outDir, { recursive: true, force: true });
for (const folder of ['tests/e2e', 'bench/page']) {
  mkdirSync(join(outDir, folder), { recursive: true });
  for (const name of readdirSync(join(repo, folder)).filter((f) => f.endsWith('.ts'))) {
    const { outputText } = ts.transpileModule(readFileSync(join(repo, folder, name), 'utf8'), {
      fileName: name,
      compilerOptions: { module: ts.ModuleKind.ESNext, target: ts.ScriptTarget.ES2022 },
    });
    writeFileSync(join(outDir, folder, name.replace(/\.ts$/, '.js')), outputText);
  }
}
writeFileSync(join(outDir, 'package.json'), '{"type":"module"}\n');

let failed = false;
for (const name of readdirSync(join(repo, 'bench/page')).filter((f) => f.endsWith('.ts')).sort()) {
  const result = spawnSync(process.execPath, [join(outDir, 'bench/page', name.replace(/\.ts$/, '.js'))], {
    stdio: 'inherit',
    env: { ...process.env, PARLOWEN_ROOT: repo },
  });
  if (result.status !== 0) failed = true;
}
process.exit(failed ? 1 : 0);
