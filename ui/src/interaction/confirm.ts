// The yes-or-no question asked before a destructive step.
import { dialog } from '../bridge/host';

export async function confirmDialog(message: string): Promise<boolean> {
  try {
    return (await dialog.confirm(message, { kind: 'warning' })) === true;
  } catch {
    // No host dialog (or it failed): the browser's own box still asks.
    return window.confirm(message);
  }
}
