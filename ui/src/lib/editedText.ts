// A field whose text may stand apart from the value it is read as while the user edits it: an
// empty field, a lone "-" or "1e" are kept as typed instead of being replaced by the value at
// each key, which would trap the caret ("0" that cannot be removed, "05" for "-5"). Leaving the
// field shows the value again.
import { useState } from 'react';

export interface EditedText {
  text: string;
  edit(text: string): void;
  done(): void;
}

export function useEditedText(value: string): EditedText {
  const [typed, setTyped] = useState<string | null>(null);
  return { text: typed ?? value, edit: setTyped, done: () => setTyped(null) };
}
