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

// Text a little longer than this past the last `keep` characters is enough to find where a
// sequence that ends near the cut begins.
const TAIL_SLACK = 6 * 1024;

// The end of `stripEscapes(text)`: a string whose last `keep` characters are those of
// `stripEscapes(text)` (all of it when that is shorter). A flooding pane's 64 KiB chunks then
// cost a few kilobytes of stripping each instead of the whole chunk, for the same recent text.
//
// The text is cut just before an ESC (or where no ESC comes before the cut). Stripping then
// gives the same on both sides of the cut, unless something before it reaches across once the
// passes have removed what lies between: an OSC whose "ESC ]" comes before the cut and whose
// end (BEL or ESC \) does not, or an ESC followed by another ESC (a sequence removed between
// them can bring the two characters of an OSC or of a two-character escape together). Text
// holding either is stripped whole.
export function strippedTail(text: string, keep: number): string {
  const from = text.length - keep - TAIL_SLACK;
  if (from <= 0) return stripEscapes(text);
  const cut = text.lastIndexOf('\x1b', from);
  if (cut > 0) {
    const osc = text.lastIndexOf('\x1b]', cut - 1);
    const oscOpen = osc >= 0 && text.lastIndexOf('\x07', cut - 1) < osc && text.lastIndexOf('\x1b\\', cut - 1) < osc;
    if (oscOpen || text.lastIndexOf('\x1b\x1b', cut - 1) >= 0) return stripEscapes(text);
  }
  const tail = stripEscapes(text.slice(cut < 0 ? from : cut));
  return tail.length >= keep ? tail : stripEscapes(text);
}

export const SPINNER_GLYPHS = '✢✳✴✶✷✸✻✽✾';
const SPINNER_GLYPH = /[✢✳✴✶✷✸✻✽✾]/;
// U+2800 is the blank pattern: full-screen braille art is not a spinner either, hence the cap.
const BRAILLE = /[\u2801-\u28ff]/g;
// Every spinner glyph and braille character lies in this range: one scan rules out the
// chunks (most of them) that hold none.
const SPINNER_RANGE = /[\u2722-\u28ff]/;

export function isSpinnerChunk(chunk: string): boolean {
  if (!SPINNER_RANGE.test(chunk)) return false;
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
