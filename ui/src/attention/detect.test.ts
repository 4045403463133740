import { describe, expect, it } from 'vitest';
import { detectAgentCues, isSpinnerChunk, strippedTail, stripEscapes, type CueReason } from './detect';

describe('stripEscapes', () => {
  it.each([
    ['colours', '\x1b[1;38;5;174mred\x1b[0m', 'red'],
    ['private mode set', '\x1b[?2004h$ ', '$ '],
    ['intermediate byte (cursor style)', '\x1b[5 qx', 'x'],
    ['OSC ended by BEL', '\x1b]0;user@host: ~\x07$ ', '$ '],
    ['OSC ended by ST', '\x1b]7;file://pc/home/me\x1b\\$ ', '$ '],
    ['unterminated OSC keeps its text (only ESC ] goes)', '\x1b]0;half', '0;half'],
    ['CSI with ">" parameter stays', '\x1b[>0c', '\x1b[>0c'],
    ['two-character escapes', '\x1bMup\x1b7\x1b8', 'up\x1b7\x1b8'],
    ['charset designation stays', '\x1b(B', '\x1b(B'],
    ['control characters stay', 'a\r\n\b\tb\x07', 'a\r\n\b\tb\x07'],
  ])('%s', (_name, input, expected) => {
    expect(stripEscapes(input)).toBe(expected);
  });
});

describe('strippedTail', () => {
  const KEEP = 2000;
  const tailOf = (text: string) => strippedTail(text, KEEP).slice(-KEEP);
  const whole = (text: string) => stripEscapes(text).slice(-KEEP);
  const line = (i: number) => `\x1b[1;3${i % 8}mline ${i}\x1b[0m plain text of line ${i}\r\n`;
  const lines = (from: number, to: number) => Array.from({ length: to - from }, (_, i) => line(from + i)).join('');
  const far = lines(0, 600); // the cut falls inside this
  const near = lines(600, 700);

  it.each([
    ['short text', '\x1b[31mred\x1b[0m'],
    ['long coloured text', far + near],
    ['no escape at all', 'x'.repeat(20_000) + 'end'],
    ['escapes only far back', lines(0, 10) + 'y'.repeat(20_000)],
    // An OSC that began before the cut takes everything up to its end, near the end of the text.
    ['an OSC open across the cut', '\x1b]0;' + far + near + '\x07 prompt'],
    ['an OSC open across the cut, ended by ST', '\x1b]0;' + far + near + '\x1b\\ prompt'],
    ['an OSC ended before the cut', '\x1b]0;title\x07' + far + near],
    ['an OSC brought together by a removed CSI', '\x1b\x1b[0m]0;' + far + near + '\x07 prompt'],
    // The cut falls between the two ESCs; the tail strips to just the kept length.
    ['a two-character escape brought together by a removed CSI', 'x'.repeat(100) + '\x1b\x1b[0mM' + 'z'.repeat(1999) + '\x1b[1m'.repeat(1600)],
    ['text that strips to less than is kept', '\x1b[1m'.repeat(5000) + 'tail'],
  ])('%s: the last characters are those of the whole text stripped', (_name, text) => {
    expect(tailOf(text)).toBe(whole(text));
  });

  it('agrees with stripping the whole text on random escape-heavy text', () => {
    const parts = ['\x1b', '[', ']', '\x07', '\\', '0', ';', 'm', 'M', 'a', ' ', '\n', 'é', '漢', 'ab cd ef '];
    let seed = 7;
    const pick = () => {
      seed = (seed * 1103515245 + 12345) & 0x7fffffff;
      return parts[seed % parts.length];
    };
    for (let n = 0; n < 40; n++) {
      let text = '';
      while (text.length < 12_000) text += pick();
      expect(tailOf(text)).toBe(whole(text));
    }
  });
});

describe('isSpinnerChunk', () => {
  it.each([
    ['agent glyph', '\x1b[38;5;174m✻\x1b[39m Pondering…', true],
    ['every agent glyph counts', '✢✳✴✶✷✸✻✽✾', true],
    ['one braille frame', '\r\x1b[K⠋ Installing dependencies', true],
    ['four braille characters', '⠋⠙⠹⠸', true],
    ['five braille characters (art, not a spinner)', '⠋⠙⠹⠸⠼', false],
    ['blank braille only', '\u2800\u2800 x', false],
    ['plain text', 'compiling src/main.cpp', false],
    ['other characters of the same block only', '─│… ✓ ⌘', false],
  ])('%s', (_name, chunk, expected) => {
    expect(isSpinnerChunk(chunk)).toBe(expected);
  });
});

// Each row: the chunk as it arrives, the recent text before it, then what it must give.
type Row = [name: string, chunk: string, before: string, working: boolean, waiting: boolean, strong: boolean, reason: CueReason];

const AGENT_STATUS = '\x1b[2K\x1b[G\x1b[38;5;174m✻\x1b[39m Pondering… \x1b[2m(12s · ↑ 1.2k tokens · esc to interrupt)\x1b[22m';
const NUMBERED_PROMPT =
  '\x1b[1mDo you want to \x1b[22mproceed?\r\n \x1b[36m❯\x1b[39m \x1b[36m1. Yes\x1b[39m\r\n   2. Yes, and don\'t ask again this session\r\n   3. No, and tell me what to do differently\r\n';

describe('detectAgentCues', () => {
  const rows: Row[] = [
    ['agent status line', AGENT_STATUS, '', true, false, true, 'agent-cue'],
    ['braille spinner of a build tool', '\r\x1b[K⠙ building', '', true, false, false, 'spinner'],
    ['token counter alone', '↑ 523 tokens', '', true, false, true, 'agent-cue'],
    ['token counter without spaces', '↑1.2ktokens', '', true, false, true, 'agent-cue'],
    ['tokens and a middle dot', '  3.1k tokens · 40s', '', true, false, true, 'agent-cue'],
    ['compacting', 'Compacting conversation…', '', true, false, true, 'agent-cue'],
    ['thinking with the ellipsis character', 'Thinking…', '', true, false, true, 'agent-cue'],
    ['thinking with three dots is no cue', 'thinking...', '', false, false, false, ''],
    ['tool use', 'Tool use: Bash(ls)', '', true, false, true, 'agent-cue'],
    ['strong cue still in the recent text', 'plain line\r\n', 'esc to interrupt\r\n', true, false, true, 'agent-cue'],
    ['numbered permission prompt', NUMBERED_PROMPT, '', false, true, false, 'prompt'],
    ['prompt split over chunks', ' ❯ 1. Yes\r\n', 'Do you want to proceed?\r\n', false, true, false, 'prompt'],
    ['prompt in the same chunk as a spinner glyph', '✳ Do you want to proceed?', '', true, false, false, 'spinner'],
    ['make this edit', 'Do you want to make this edit to app.ts?', '', false, true, false, 'prompt'],
    ['allow this command', 'Allow this command to run?', '', false, true, false, 'prompt'],
    ['choice with a parenthesis', '  2) Deny\r\n', '', false, true, false, 'prompt'],
    ['dont without apostrophe', '3. Dont ask again', '', false, true, false, 'prompt'],
    ['(y/n)', 'Remove 3 files? (y/n) ', '', false, true, false, 'prompt'],
    ['[Y/n]', 'Do you want to continue? [Y/n] ', '', false, true, false, 'prompt'],
    ['(yes/no)', 'Delete the remote branch? (yes/no) ', '', false, true, false, 'prompt'],
    ['ssh host-key question is not an agent prompt', 'Are you sure you want to continue connecting (yes/no/[fingerprint])? ', '', false, false, false, ''],
    ['press enter', 'Press Enter to continue', '', false, true, false, 'prompt'],
    ['continue? at a line end', 'Continue?  \r\n', '', false, true, false, 'prompt'],
    ['continue? mid-line is no prompt', 'continue? is what we asked\r\n', '', false, false, false, ''],
    ['overwrite?', "File exists. Overwrite? ", '', false, true, false, 'prompt'],
    ['waiting for your input', 'Agent is waiting for your input', '', false, true, false, 'prompt'],
    ['a numbered line of plain output matches through "no"', '1. Now run the tests\r\n', '', false, true, false, 'prompt'],
    ['digit inside a number does not begin a word', 'Step 12. Note the output\r\n', '', false, false, false, ''],
    ['plain shell listing', 'total 8\r\ndrwxr-xr-x 2 me me 4096 Jan  1 10:00 src\r\n\x1b[01;32mme@pc\x1b[00m:~$ ', '', false, false, false, ''],
    ['git log line', '1a2b3c4 (HEAD -> main) Fix 2 tests in parser\r\n', '', false, false, false, ''],
    ['make output mentioning proceed', 'make: proceeding with target all\r\n', '', false, false, false, ''],
  ];
  it.each(rows)('%s', (_name, chunk, before, working, waiting, strong, reason) => {
    const recent = (before + stripEscapes(chunk)).slice(-2000);
    expect(detectAgentCues(chunk, recent)).toEqual({ working, waiting, strong, reason });
  });

  it('looks for prompts in the recent text only, never in the bare chunk', () => {
    expect(detectAgentCues('Proceed? ', '').waiting).toBe(false);
  });
});
