// The yes-or-no question asked before a destructive step.
import { dialog } from '../bridge/host';

// `labels` name the two answers where "OK" and "Cancel" would not say what they do; the
// browser's own box, the fallback, has no such labels, so the message must still read as a
// question that OK answers.
export async function confirmDialog(message: string, labels: { ok?: string; cancel?: string } = {}): Promise<boolean> {
  try {
    return (await dialog.confirm(message, { kind: 'warning', okLabel: labels.ok, cancelLabel: labels.cancel })) === true;
  } catch {
    // No host dialog (or it failed): the browser's own box still asks.
    return window.confirm(message);
  }
}
