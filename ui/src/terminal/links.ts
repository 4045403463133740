// Links clicked in terminal output, both those the emulator finds in the text and the
// hyperlinks programs mark with OSC 8. Only http, https, mailto and tel ever reach the
// default application: a program in the terminal chooses these addresses, not the user.
import { openUrl } from '../bridge/host';
import { appStore } from '../store/appStore';

const ALLOWED = new Set(['http:', 'https:', 'mailto:', 'tel:']);

export function isAllowedLink(uri: string): boolean {
  try {
    return ALLOWED.has(new URL(uri).protocol);
  } catch {
    return false;
  }
}

// `linkClick` "ctrl" wants Ctrl (or Meta) held, so a plain click can select text on a link.
export function shouldOpenLink(linkClick: string | undefined, e: Pick<MouseEvent, 'ctrlKey' | 'metaKey'>): boolean {
  return linkClick !== 'ctrl' || e.ctrlKey || e.metaKey;
}

export function openTerminalLink(e: Pick<MouseEvent, 'ctrlKey' | 'metaKey'>, uri: string): void {
  if (!shouldOpenLink(appStore.getState().settings?.linkClick, e) || !isAllowedLink(uri)) return;
  openUrl(uri).catch(() => {});
}
