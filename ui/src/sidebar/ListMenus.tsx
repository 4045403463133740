// The server list's three context menus: an entry's, the empty list area's and a group's.
// Each builds its items from the store as it opens; what an item does to the list itself (a
// new or renamed group, collapsing) is handed back to the list.
import { useState } from 'react';
import type { TranslateFn } from '../i18n/translate';
import { confirmDialog } from '../interaction/confirm';
import type { Point } from '../interaction/menuPosition';
import type { Server } from '../model/records';
import { newLocalEntry } from '../serverEntries';
import { appStore, folderOf } from '../store/appStore';
import { connect, deleteEntry, duplicate, importSshConfig, openLocalShell } from './entryActions';
import { SidebarMenu, type MenuEntry } from './SidebarMenu';

interface MenuProps {
  at: Point;
  t: TranslateFn;
  onClose: () => void;
}

// Moving to another group unfolds the group names in place; each opening starts folded.
export function EntryMenu({ at, t, onClose, entry, folders, pinned }: MenuProps & {
  entry: Server;
  folders: readonly string[];
  pinned: boolean;
}) {
  const [moveOpen, setMoveOpen] = useState(false);
  const s = appStore.getState();
  const local = entry.kind === 'local';
  const own = folderOf(entry);
  const others = folders.filter((f) => f !== own);
  const items: MenuEntry[] = [
    { key: 'connect', label: t(local ? 'sidebar.open' : 'sidebar.connect'), run: () => connect(entry) },
  ];
  if (!local) items.push({ key: 'files', label: t('sidebar.files'), run: () => void s.openSftp(entry) });
  items.push(
    { key: 'pin', label: t(pinned ? 'tab.unpin' : 'tab.pin'), run: () => s.togglePin(entry.id) },
    { key: 'edit', label: t('sidebar.editServer'), run: () => s.openEditor(entry) },
    { key: 'duplicate', label: t('sidebar.duplicate'), run: () => duplicate(entry, t) },
  );
  if (others.length > 0) {
    if (!moveOpen) {
      items.push({ key: 'moveTo', label: `${t('folder.moveTo')} ▸`, run: () => setMoveOpen(true), keepOpen: true });
    } else {
      for (const f of others) {
        items.push({ key: `move:${f}`, label: `▸ ${f}`, indent: true, run: () => s.assignFolder(entry.id, f) });
      }
    }
  }
  if (own !== null) items.push({ key: 'removeFrom', label: t('folder.removeFrom'), run: () => s.assignFolder(entry.id, null) });
  items.push(null, { key: 'delete', label: t('sidebar.deleteServer'), run: () => void deleteEntry(entry, t) });
  return <SidebarMenu at={at} items={items} onClose={onClose} />;
}

export function AreaMenu({ at, t, onClose, onNewGroup }: MenuProps & { onNewGroup: () => void }) {
  const s = appStore.getState();
  const items: MenuEntry[] = [
    { key: 'addServer', label: t('connect.addServer'), run: () => s.openEditor() },
    { key: 'addLocal', label: t('connect.addLocal'), run: () => s.openEditor(newLocalEntry()) },
    { key: 'newGroup', label: t('folder.new'), run: onNewGroup },
    { key: 'import', label: t('ssh.import'), run: () => void importSshConfig(t) },
    null,
    { key: 'localShell', label: t('connect.localShell'), run: openLocalShell },
  ];
  return <SidebarMenu at={at} items={items} onClose={onClose} />;
}

export interface GroupMenuProps extends MenuProps {
  name: string;
  servers: readonly Server[];
  onRename: () => void;
  onCollapseAll: () => void;
  onExpandAll: () => void;
}

export function GroupMenu({ at, t, onClose, name, servers, onRename, onCollapseAll, onExpandAll }: GroupMenuProps) {
  const members = servers.filter((e) => folderOf(e) === name);
  const items: MenuEntry[] = [];
  if (members.length > 0) {
    items.push({ key: 'connectAll', label: t('folder.connectAll'), run: () => members.forEach(connect) }, null);
  }
  items.push(
    { key: 'rename', label: t('folder.rename'), run: onRename },
    {
      key: 'delete',
      label: t('folder.delete'),
      run: async () => {
        if (await confirmDialog(t('folder.deleteConfirm', { name }))) void appStore.getState().deleteFolder(name);
      },
    },
    null,
    { key: 'collapseAll', label: t('folder.collapseAll'), run: onCollapseAll },
    { key: 'expandAll', label: t('folder.expandAll'), run: onExpandAll },
  );
  return <SidebarMenu at={at} items={items} onClose={onClose} />;
}
