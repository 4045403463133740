// Writes Claude Code project logs for the usage benchmark:
//   node gen_usage_logs.mjs <home> <MiB> [seed]
// into <home>/.claude/projects/<project>/<session>.jsonl: user and assistant lines as the agent
// writes them, every time stamp within the last 23 hours, assistant lines with usage (some
// repeated with the same message id and request id, as the agent does for multi-part answers),
// three model families. Prints the number of lines and of distinct counted messages.
import fs from 'node:fs';
import path from 'node:path';

const [home, mibArg, seedArg] = process.argv.slice(2);
if (!home || !mibArg) {
  console.error('usage: node gen_usage_logs.mjs <home> <MiB> [seed]');
  process.exit(2);
}
const target = Number(mibArg) * 1024 * 1024;
let seed = Number(seedArg ?? 7) >>> 0;
const rand = () => {
  // xorshift32: the same logs for the same seed.
  seed ^= seed << 13; seed >>>= 0;
  seed ^= seed >>> 17;
  seed ^= seed << 5; seed >>>= 0;
  return seed / 4294967296;
};
const int = (lo, hi) => lo + Math.floor(rand() * (hi - lo + 1));
const hex = (n) => Array.from({ length: n }, () => '0123456789abcdef'[int(0, 15)]).join('');
const uuid = () => `${hex(8)}-${hex(4)}-4${hex(3)}-a${hex(3)}-${hex(12)}`;

const words = ('the function returns a value when the build passes tests in the folder and the server ' +
  'answers with a list of files that changed since the last commit so we update the parser to keep ' +
  'the offsets and add a case for the empty line "quoted" text with unicode é ✓ and a\\nnew line').split(' ');
const text = (n) => Array.from({ length: n }, () => words[int(0, words.length - 1)]).join(' ');
const models = ['claude-sonnet-4-20250514', 'claude-sonnet-4-20250514', 'claude-opus-4-20250514', 'claude-3-5-haiku-20241022'];

const now = Date.now();
const root = path.join(home, '.claude', 'projects');
const projects = Array.from({ length: 12 }, (_, i) => `-home-dev-work-project-${i}`);
let written = 0;
let lines = 0;
let messages = 0;

while (written < target) {
  const dir = path.join(root, projects[int(0, projects.length - 1)]);
  fs.mkdirSync(dir, { recursive: true });
  const session = uuid();
  const fileTarget = Math.min(target - written, int(1, 24) * 1024 * 1024);
  const parts = [];
  let size = 0;
  let t = now - int(60, 23 * 3600) * 1000;
  let parent = null;
  while (size < fileTarget) {
    t = Math.min(t + int(1, 20) * 1000, now - 1000);
    const ts = new Date(t).toISOString();
    const base = { parentUuid: parent, isSidechain: false, userType: 'external', cwd: '/home/dev/work', sessionId: session, version: '1.0.80', gitBranch: 'main' };
    const user = { ...base, type: 'user', message: { role: 'user', content: text(int(5, 60)) }, uuid: uuid(), timestamp: ts };
    parent = user.uuid;
    const id = `msg_${hex(24)}`;
    const requestId = `req_${hex(24)}`;
    const usage = {
      input_tokens: int(1, 5000),
      cache_creation_input_tokens: int(0, 20000),
      cache_read_input_tokens: int(0, 120000),
      output_tokens: int(1, 8000),
      service_tier: 'standard',
    };
    const copies = rand() < 0.05 ? 2 : 1;
    let out = JSON.stringify(user) + '\n';
    for (let c = 0; c < copies; ++c) {
      const answer = {
        ...base, type: 'assistant', requestId, uuid: uuid(), timestamp: ts,
        message: { id, type: 'message', role: 'assistant', model: models[int(0, models.length - 1)],
          content: [{ type: 'text', text: text(int(20, 700)) }], stop_reason: null, stop_sequence: null, usage },
      };
      out += JSON.stringify(answer) + '\n';
    }
    parent = null;
    parts.push(out);
    size += Buffer.byteLength(out);
    lines += 1 + copies;
    messages += 1;
  }
  const data = parts.join('');
  fs.writeFileSync(path.join(dir, `${session}.jsonl`), data);
  written += Buffer.byteLength(data);
}
console.log(JSON.stringify({ bytes: written, lines, messages }));
