// The terminal pane: one emulator per pane of a tab, its session (connect, output, input,
// size, working folder), search, zoom, context menu and toolbar; copying, pasting and image
// upload; connect failures, the password card and reconnection.
export { TerminalPane } from './TerminalPane';
export type { PaneProps as TerminalPaneProps } from './controller';
export { readTranscript, registerTranscriptSource, unregisterTranscriptSource } from './transcripts';
export { openTerminalLink, isAllowedLink } from './links';
export { typePastedPath, quotePathForShell, liveSessionId } from './sessionInput';
