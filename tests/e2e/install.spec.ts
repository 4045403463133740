// `make install` and `make uninstall` in a home of their own: the program, a desktop entry that
// passes desktop-file-validate and names the window's class, and the icon go in; uninstalling
// takes exactly those out again and leaves the user's other files alone.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdirSync, mkdtempSync, readdirSync, readFileSync, rmSync, statSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, relative } from 'node:path';
import { after, test } from 'node:test';
import { REPO } from './harness.js';

const home = mkdtempSync(join(tmpdir(), 'parlowen-e2e-install-'));
after(() => rmSync(home, { recursive: true, force: true }));

// Every file and link below the home, as paths relative to it.
function filesIn(dir: string): string[] {
  return readdirSync(dir, { withFileTypes: true }).flatMap((e) =>
    e.isDirectory() ? filesIn(join(dir, e.name)) : [relative(home, join(dir, e.name))],
  );
}

// The build is the suite's own prerequisite: what is checked here is what install does with it.
function make(target: string): void {
  const env: NodeJS.ProcessEnv = { ...process.env, HOME: home };
  delete env.XDG_DATA_HOME;
  execFileSync('make', ['--no-print-directory', '-C', REPO, '-o', 'program', target], { env, stdio: ['ignore', 'pipe', 'pipe'] });
}

test('make install puts the program, its desktop entry and icon in the home, and make uninstall takes them out', () => {
  const own = join(home, '.local', 'share', 'applications', 'someone-else.desktop');
  mkdirSync(join(home, '.local', 'share', 'applications'), { recursive: true });
  writeFileSync(own, '[Desktop Entry]\nType=Application\nName=Other\nExec=other\n');

  make('install');
  const exe = join(home, '.local', 'bin', 'parlowen');
  const entry = join(home, '.local', 'share', 'applications', 'parlowen.desktop');
  assert.deepEqual(filesIn(home).sort(), [
    '.local/bin/parlowen',
    '.local/share/applications/parlowen.desktop',
    '.local/share/applications/someone-else.desktop',
    '.local/share/icons/hicolor/scalable/apps/parlowen.svg',
  ]);
  assert.ok(readFileSync(exe).equals(readFileSync(join(REPO, 'build', 'parlowen'))));
  assert.equal(statSync(exe).mode & 0o777, 0o755);
  execFileSync('desktop-file-validate', [entry]); // throws with its complaints
  const text = readFileSync(entry, 'utf8');
  assert.match(text, /^StartupWMClass=Parlowen$/m);
  assert.match(text, /^Icon=parlowen$/m);
  assert.ok(text.includes(`\nExec="${exe}"\n`), text);

  make('uninstall');
  assert.deepEqual(filesIn(home), ['.local/share/applications/someone-else.desktop']);
});
