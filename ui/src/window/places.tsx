// Places in the main window whose components come later: the server list, the server editor
// and password prompt, the settings window, the export dialog and the command palette. Each is
// empty, except for the few stand-ins a person needs meanwhile to open sessions at all.
import { useEffect, useState } from 'react';
import { FolderIcon } from '../sftp/icons';
import { newAdhocEntry, parseQuickConnect } from '../entries';
import { useTranslate } from '../i18n/useTranslate';
import { appStore, useAppStore } from '../store/appStore';
import type { Server } from '../store/records';
import { localShellTitle } from '../store/settings';

// An SSH entry opens at once: when it needs a password the pane asks with its own card.
function openEntry(entry: Server): void {
  const s = appStore.getState();
  if (entry.kind === 'local') s.openLocalServerTab(entry);
  else s.openSshTab(entry);
}

// Stand-in for the server list: a local shell, quick connect from the search field, and the
// saved entries as plain rows, each SSH entry with its Files button.
export function SidebarPlace() {
  const t = useTranslate();
  const servers = useAppStore((s) => s.servers);
  const [text, setText] = useState('');
  const target = parseQuickConnect(text);
  return (
    <aside className="sidebar-place">
      <button
        type="button"
        className="sidebar-place-row"
        id="open-local-shell"
        onClick={() => {
          const s = appStore.getState();
          s.openLocalTab(localShellTitle(s.settings));
        }}
      >
        {t('sidebar.localShell')}
      </button>
      <input
        id="quick-connect"
        className="sidebar-place-search"
        placeholder={t('sidebar.search')}
        value={text}
        spellCheck={false}
        onChange={(e) => setText(e.target.value)}
      />
      {target && (
        <button type="button" className="sidebar-place-row adhoc" onClick={() => openEntry(newAdhocEntry(target))}>
          {t('ssh.quickConnect')}
          <small>
            {target.user}@{target.host}:{target.port}
          </small>
        </button>
      )}
      <div className="sidebar-place-head">{t('sidebar.servers')}</div>
      {servers.map((entry) => (
        <div key={entry.id} className="sidebar-place-entry">
          <button type="button" className="sidebar-place-row" data-server-id={entry.id} onClick={() => openEntry(entry)}>
            {entry.name || entry.host || entry.id}
          </button>
          {entry.kind === 'ssh' && (
            <button
              type="button"
              className="sidebar-place-files"
              data-files-for={entry.id}
              title={t('sidebar.files')}
              onClick={() => void appStore.getState().openSftp(entry)}
            >
              <FolderIcon />
            </button>
          )}
        </div>
      ))}
    </aside>
  );
}

// Stand-in for the password prompt: a connection that asked for one opens its tab, whose pane
// asks for the password itself.
export function PasswordPromptPlace() {
  const entry = useAppStore((s) => s.passwordPrompt);
  useEffect(() => {
    if (!entry) return;
    const s = appStore.getState();
    s.closePasswordPrompt();
    s.openSshTab(entry);
  }, [entry]);
  return null;
}

export function ServerEditorPlace() {
  return null;
}

export function SettingsPlace() {
  return null;
}

export function ExportDialogPlace() {
  return null;
}

export function PalettePlace() {
  return null;
}
