import { describe, expect, it } from 'vitest';
import { showControls } from './controlText';

describe('showControls', () => {
  it.each([
    ['EVIL \x1b]52;c;UFdORUQtQ0xJUA==\x07\x1b[2J', 'EVIL \\033]52;c;UFdORUQtQ0xJUA==\\007\\033[2J'],
    ['c1 \u009b31m del\x7f nul\0 tab\t', 'c1 \\302\\23331m del\\177 nul\\000 tab\\011'],
    ['two\r\nlines\nstay, a lone\rreturn does not', 'two\nlines\nstay, a lone\\015return does not'],
    // Printable text, and what the back end already made visible, is left as it is.
    ['café → 😀 nbsp\u00a0 \\033 a\\b', 'café → 😀 nbsp\u00a0 \\033 a\\b'],
  ])('%j', (text, shown) => {
    expect(showControls(text)).toBe(shown);
  });
});
