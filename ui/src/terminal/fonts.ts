// The bundled terminal fonts, and waiting for a face before the emulator measures its cells:
// a cell measured with a fall-back face leaves every later glyph misplaced.
import '@fontsource/jetbrains-mono/400.css';
import '@fontsource/jetbrains-mono/700.css';
import '@fontsource/fira-code/400.css';
import '@fontsource/fira-code/700.css';

export async function loadFontFace(font: string, size: number): Promise<void> {
  if (typeof document === 'undefined' || !document.fonts) return;
  try {
    await document.fonts.load(`${size}px "${font.replace(/"/g, '')}"`);
  } catch {
    // not a face the page can load (a system font, or a typo): the fall-backs draw instead
  }
}
