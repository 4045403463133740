// Runs the end-to-end tests under tests/e2e with node's own test runner. Node 20 cannot load
// TypeScript, so each spec is transpiled (types stripped, not checked: `npm run typecheck`
// checks them) into node_modules/.cache, where `playwright-core` and `ws` still resolve.
import { spawnSync } from 'node:child_process';
import { mkdirSync, readdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import ts from 'typescript';

const uiDir = resolve(dirname(fileURLToPath(import.meta.url)), '..');
const repo = resolve(uiDir, '..');
const specDir = join(repo, 'tests', 'e2e');
const outDir = join(uiDir, 'node_modules', '.cache', 'parlowen-e2e');

rmSync(outDir, { recursive: true, force: true });
mkdirSync(outDir, { recursive: true });

const wanted = process.argv.slice(2);
const sources = readdirSync(specDir).filter((f) => f.endsWith('.ts')).sort();
const specs = sources
  .filter((f) => f.endsWith('.spec.ts'))
  .filter((f) => wanted.length === 0 || wanted.some((w) => f.includes(w)));
if (specs.length === 0) {
  console.error(`no end-to-end specs found in ${specDir}`);
  process.exit(1);
}

// Specs import their helpers as "./name.js", which is what the transpiled files are called.
writeFileSync(join(outDir, 'package.json'), '{"type":"module"}\n');
for (const name of sources) {
  const { outputText } = ts.transpileModule(readFileSync(join(specDir, name), 'utf8'), {
    fileName: name,
    compilerOptions: { module: ts.ModuleKind.ESNext, target: ts.ScriptTarget.ES2022 },
  });
  writeFileSync(join(outDir, name.replace(/\.ts$/, '.js')), outputText);
}
const files = specs.map((name) => join(outDir, name.replace(/\.ts$/, '.js')));

const result = spawnSync(process.execPath, ['--test', '--test-concurrency=1', ...files], {
  stdio: 'inherit',
  env: { ...process.env, PARLOWEN_ROOT: repo },
});
process.exit(result.status ?? 1);
