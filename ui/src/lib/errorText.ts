// The text to show for a failure: the back end rejects with a plain string, page code throws
// Errors, and anything else is shown as it converts.
export const errorText = (e: unknown): string =>
  typeof e === 'string' ? e : e instanceof Error ? e.message : String(e);
