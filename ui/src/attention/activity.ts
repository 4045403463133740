// Text sent to a session on the user's behalf counts as the user's activity in the pane that
// owns the session: the user has answered, so the pane must stop counting as waiting.
import { backend, textToBase64 } from '../bridge/backend';
import { activityTargets } from './registry';

export function notePaneActivity(paneId: string): void {
  activityTargets.get(paneId)?.noteActivity();
}

export function noteSessionActivity(sessionId: string): void {
  for (const target of activityTargets.values()) {
    if (target.sessionId() === sessionId) target.noteActivity();
  }
}

// Sends `text` (UTF-8, base64) to each session and marks each receiving pane active. Send
// failures are ignored, as for every keystroke.
export function sendAsUser(sessionIds: readonly string[], text: string): void {
  const b64 = textToBase64(text);
  for (const id of sessionIds) {
    noteSessionActivity(id);
    backend.sshSend(id, b64).catch(() => {});
  }
}
