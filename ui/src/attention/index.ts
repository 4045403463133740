// Agent attention: watches each terminal pane's output for a coding agent at work or waiting
// for an answer, keeps the pane's `agentState`/`sawAgent` in the store, and draws the user
// to waiting panes (desktop notifications, webhook lines, taskbar badge, quick-reply bar).
//
// How a terminal pane plugs in:
//   const attention = useAttention({ tabId, pane, getSessionId, focusTerminal });
//   - attention.onOutput(decodedText)   for every decoded output chunk
//   - attention.onUserInput()           for every text input the emulator emits
//   - attention.clearPrompt()           when an error or a lost connection ends the session
//   - {attention.quickReplyBar}         rendered inside the pane's outer element
// The handlers keep their identity for the pane's whole life.
//
// Anything else sent to a session on the user's behalf (broadcast typing, a snippet, a typed
// path) must call `noteSessionActivity(sessionId)` for each receiving session, or send through
// `sendAsUser(sessionIds, text)`, so the receiving pane stops counting as waiting.
//
// The main window calls `useTaskbarBadge()` once; the tab dot, the status-bar chip and badge
// read the panes' `agentState`/`sawAgent` through `tabAgentSummary`, `agentChipCounts` and
// `activeAgentBadge`.
export {
  ATTENTION,
  AGENT_CUE_PATTERN,
  PROMPT_PATTERNS,
  SPINNER_GLYPHS,
  detectAgentCues,
  isSpinnerChunk,
  stripEscapes,
  type AgentCues,
  type CueReason,
} from './detect';
export { readAgentLog, registerAgentLog, unregisterAgentLog, type AgentLogSnapshot } from './registry';
export { noteSessionActivity, notePaneActivity, sendAsUser } from './activity';
export { notifyDesktop, ensureNotifyPermission } from './notify';
export { queueWebhookLine } from './webhook';
export {
  activeAgentBadge,
  agentChipCounts,
  tabAgentSummary,
  taskbarCount,
  type AgentChipCounts,
} from './summary';
export { useAttention, useTaskbarBadge, type AttentionPaneContext, type PaneAttentionApi } from './useAttention';
export { QuickReplyBar } from './QuickReplyBar';
