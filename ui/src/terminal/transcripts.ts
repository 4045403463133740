// The whole buffer of each pane as plain text, for saving a transcript.
type TranscriptSource = () => string;

const sources = new Map<string, TranscriptSource>();

export function registerTranscriptSource(paneId: string, source: TranscriptSource): void {
  sources.set(paneId, source);
}

export function unregisterTranscriptSource(paneId: string): void {
  sources.delete(paneId);
}

export function readTranscript(paneId: string): string | undefined {
  const source = sources.get(paneId);
  if (!source) return undefined;
  try {
    return source();
  } catch {
    return undefined;
  }
}
