// The configuration records as the page reads them from `load_config` and hands them back to
// the save commands. Optional members are those the entry factories may leave out; a loaded
// record carries every member, with null for an absent value.

export type ServerKind = 'ssh' | 'local';
export type AuthKind = 'key' | 'password' | 'agent';

export type Forward = {
  localPort: number;
  remoteHost: string;
  remotePort: number;
};

export type Server = {
  id: string;
  kind: ServerKind;
  name: string;
  folder?: string | null;
  path?: string | null;
  host?: string;
  port?: number;
  user?: string;
  auth?: AuthKind;
  keyRef?: string | null;
  jump?: string | null;
  term?: string;
  startup?: string | null;
  cwd?: string | null;
  applyQuorPreset?: boolean;
  forwards?: Forward[];
  color?: string | null;
  tags?: string[];
};

// A group renamed (`newName`) or deleted (`newName` null: its entries leave it), with its
// entries as the page showed them.
export type GroupChange = {
  name: string;
  newName: string | null;
  members: Server[];
};

export type Snippet = {
  id: string;
  name: string;
  body: string;
  sendEnter: boolean;
};

export type Settings = {
  theme: string;
  font: string;
  fontSize: number;
  scrollback: number;
  cursorStyle: string;
  cursorBlink: boolean;
  copyOnSelect: boolean;
  lineHeight: number;
  letterSpacing: number;
  linkClick: string;
  termPadBottom: number;
  rightClick: string;
  defaultShell: string;
  restoreSessions: boolean;
  startupMode: string;
  pinnedServers: string[];
  keybinds: Record<string, string>;
  autoReconnect: boolean;
  visualBell: boolean;
  agentDetect: boolean;
  notifyEnabled: boolean;
  notifyAgentsOnly: boolean;
  pasteUpload: boolean;
  webhookUrl: string;
  webhookDelayMin: number;
  webhookRepeatMin: number;
  remoteUsage: boolean;
  quickApprove: boolean;
  confirmQuit: boolean;
  pasteWarnMultiline: boolean;
  wordSeparator: string;
};

export type Config = {
  version: number;
  settings: Settings;
  folders: { name: string }[];
  servers: Server[];
  snippets: Snippet[];
};
