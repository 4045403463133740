// Recognising a coding agent in terminal output: what counts as the agent working (spinner
// glyphs, token counters, the interrupt hint) and what counts as a question waiting for the
// user (yes/no and numbered choices). Pure functions over text; no state.

export const ATTENTION = {
  workingWindowMs: 4000,
  stallAfterMs: 120_000,
  tickMs: 1500,
  notifyMinGapMs: 10_000,
  webhookBatchMs: 15_000,
  recentChars: 2000,
  maxSpinnerBraille: 4,
} as const;

export type CueReason = 'agent-cue' | 'spinner' | 'prompt' | '';

export interface AgentCues {
  working: boolean;
  waiting: boolean;
  strong: boolean;
  reason: CueReason;
}

// CSI sequences whose parameters hold only digits, ";" and "?": private forms such as
// "ESC [ > c" stay, so a reply a program asked for is not half-removed.
const CSI = /\x1b\[[0-9;?]*[\x20-\x2f]*[\x40-\x7e]/g;
// OSC up to BEL or ST; an unterminated one stays (its end may arrive in the next chunk).
const OSC = /\x1b\][^\x07\x1b]*(?:\x07|\x1b\\)/g;
const TWO_CHAR = /\x1b[\x40-\x5a\x5c-\x5f]/g;

export function stripEscapes(text: string): string {
  return text.replace(CSI, '').replace(OSC, '').replace(TWO_CHAR, '');
}

export const SPINNER_GLYPHS = '✢✳✴✶✷✸✻✽✾';
const SPINNER_GLYPH = /[✢✳✴✶✷✸✻✽✾]/;
// U+2800 is the blank pattern: full-screen braille art is not a spinner either, hence the cap.
const BRAILLE = /[\u2801-\u28ff]/g;

export function isSpinnerChunk(chunk: string): boolean {
  if (SPINNER_GLYPH.test(chunk)) return true;
  const braille = chunk.match(BRAILLE)?.length ?? 0;
  return braille >= 1 && braille <= ATTENTION.maxSpinnerBraille;
}

export const AGENT_CUE_PATTERN = /esc to interrupt|↑\s*[0-9.]+k?\s*tokens|\btokens\s*·|compacting|thinking…|tool use/i;

export const PROMPT_PATTERNS: readonly RegExp[] = [
  /do you want to (?:proceed|continue|apply|allow|make|create|run)/i,
  /make this edit/i,
  /allow this (?:command|tool|edit)/i,
  /❯\s*[0-9][.)]/i,
  /\b[0-9][.)]\s*(?:yes|no|allow|deny|approve|reject|don'?t)/i,
  /\(y\/n\)/i,
  /\[y\/n\]/i,
  /\(yes\/no\)/i,
  /press enter to (?:continue|confirm)/i,
  /continue\?\s*$/im,
  /overwrite\?/i,
  /proceed\?/i,
  /waiting for your input/i,
  /confirm\?/i,
];

// `chunk` is the decoded chunk as received (escapes still in it); `recent` is the pane's
// escape-free recent text, which already ends with this chunk. A prompt is looked for in
// `recent` only, so a question split over two chunks is still seen.
export function detectAgentCues(chunk: string, recent: string): AgentCues {
  const spinner = isSpinnerChunk(chunk);
  const strong = AGENT_CUE_PATTERN.test(recent) || AGENT_CUE_PATTERN.test(chunk);
  const working = spinner || strong;
  const waiting = !working && PROMPT_PATTERNS.some((p) => p.test(recent));
  const reason: CueReason = strong ? 'agent-cue' : spinner ? 'spinner' : waiting ? 'prompt' : '';
  return { working, waiting, strong, reason };
}
