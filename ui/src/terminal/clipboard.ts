// The system clipboard as a terminal pane reaches it: the host's clipboard first, the web
// view's own as the fall-back, and the pure rules for what is copied and pasted.
import { clipboard as hostClipboard } from '../bridge/host';

// Writes a non-empty text; resolves once written (or once both ways failed).
export async function writeClipboardText(text: string): Promise<void> {
  if (!text) return;
  try {
    await hostClipboard.writeText(text);
    return;
  } catch {
    // the web view's clipboard below
  }
  try {
    await navigator.clipboard.writeText(text);
  } catch {
    // nothing copied; the user sees no "Copied" for it only where the caller waits
  }
}

export async function readClipboardText(): Promise<string> {
  try {
    return (await hostClipboard.readText()) ?? '';
  } catch {
    // the web view's clipboard below
  }
  try {
    return await navigator.clipboard.readText();
  } catch {
    return '';
  }
}

// The primary selection's text, or '' when there is none or the host cannot read it. There is
// no fall-back: the clipboard may hold what the user never meant to type (a copied password).
export async function readPrimaryText(): Promise<string> {
  try {
    return (await hostClipboard.readPrimary()) ?? '';
  } catch {
    return '';
  }
}

export interface ClipboardImage {
  bytes: Uint8Array;
  ext: string;
}

// The extension an uploaded image is stored with: the part of its type after "/", as it is.
export const imageExtension = (type: string): string => type.slice(type.indexOf('/') + 1) || 'png';

// The first image of the web view's clipboard, or null (also when the clipboard cannot be read).
export async function readClipboardImage(): Promise<ClipboardImage | null> {
  let items: ClipboardItems;
  try {
    items = await navigator.clipboard.read();
  } catch {
    return null;
  }
  for (const item of items) {
    const type = item.types.find((t) => t.startsWith('image/'));
    if (type === undefined) continue;
    try {
      const blob = await item.getType(type);
      return { bytes: new Uint8Array(await blob.arrayBuffer()), ext: imageExtension(type) };
    } catch {
      return null;
    }
  }
  return null;
}

// The text a program asks to be copied with OSC 52, or null for a query ("?"), an empty
// payload or one that is not base64 of UTF-8 text. Which clipboard it names does not matter.
export function decodeOsc52(data: string): string | null {
  const semi = data.indexOf(';');
  const payload = semi < 0 ? data : data.slice(semi + 1);
  if (payload === '' || payload === '?') return null;
  try {
    const binary = atob(payload);
    const bytes = Uint8Array.from(binary, (c) => c.charCodeAt(0));
    const text = new TextDecoder('utf-8', { fatal: true }).decode(bytes);
    return text === '' ? null : text;
  } catch {
    return null;
  }
}

// The number of non-empty lines a paste would type, for the multi-line warning; null when the
// text has no line break and so never asks.
export function multilineCount(text: string): number | null {
  if (!/[\r\n]/.test(text)) return null;
  return text.split(/\r\n|\r|\n/).filter((line) => line !== '').length;
}
