// The full server list: saved SSH servers and local folders in their groups, with their
// connection state, search and quick connect, drag reordering of entries and groups, the
// context menus, the import from the OpenSSH configuration and the resize handle.
import {
  useCallback,
  useEffect,
  useMemo,
  useRef,
  useState,
  type KeyboardEvent as ReactKeyboardEvent,
  type MouseEvent as ReactMouseEvent,
  type PointerEvent,
} from 'react';
import { backend } from '../bridge/backend';
import { appVersion } from '../bridge/host';
import { isComposing } from '../dialogs/modalStack';
import { isValidPort } from '../dialogs/serverDraft';
import { newAdhocEntry, newLocalEntry, parseQuickConnect, type QuickTarget } from '../serverEntries';
import { useTranslate } from '../store/useTranslate';
import type { TranslateFn } from '../i18n/translate';
import { animateReorder } from '../interaction/animateReorder';
import { confirmDialog } from '../interaction/confirm';
import { useDragReorder } from '../interaction/dragReorder';
import type { Point } from '../interaction/menuPosition';
import { appStore, folderOf, TIMING, useAppStore } from '../store/appStore';
import type { Server } from '../model/records';
import { localShellTitle } from '../store/settings';
import { findTheme } from '../themes';
import { KindIcon } from '../window/KindIcon';
import {
  buildList,
  displayName,
  duplicateBaseName,
  entryStates,
  loadCollapsed,
  normalizeQuery,
  paneStateKey,
  saveCollapsed,
  jumpUsers,
  secondLine,
  STATE_GLYPH,
  type EntryState,
} from './listModel';
import { GearIcon, ImportIcon } from './icons';
import { SidebarMenu, type MenuEntry } from './SidebarMenu';
import { errorText } from '../lib/errorText';
import { pageStorage } from '../lib/storage';
import './sidebar.css';

const NO_PINS: readonly string[] = [];
const GROUP_PREFIX = 'grp:';

const entryById = (id: string): Server | undefined => appStore.getState().servers.find((e) => e.id === id);
const connect = (entry: Server): void => void appStore.getState().connectEntry(entry);

// A quick connection to a port that cannot exist is refused here, not by the connect.
function quickConnect(target: QuickTarget, t: TranslateFn): void {
  if (!isValidPort(target.port)) {
    appStore.getState().showToast(t('server.invalidPort'), TIMING.toastMs, 'warn');
    return;
  }
  connect(newAdhocEntry(target));
}

export function openLocalShell(): void {
  const s = appStore.getState();
  s.openLocalTab(localShellTitle(s.settings));
}

export async function importSshConfig(t: TranslateFn): Promise<void> {
  const s = appStore.getState();
  try {
    const { added: n, skipped } = await backend.importSshConfig();
    await s.loadConfig();
    const text = skipped > 0 ? t('ssh.importedSkipped', { n, skipped }) : t('ssh.imported', { n });
    s.showToast(text, TIMING.toastMs, 'success');
  } catch (e) {
    s.showToast(errorText(e), TIMING.commandErrorToastMs, 'warn');
  }
}

// The question names the entries that use this one as their jump host.
function deleteQuestion(entry: Server, servers: readonly Server[], t: TranslateFn): string {
  const name = displayName(entry);
  const users = jumpUsers(servers, entry.id).map((e) => `"${displayName(e)}"`);
  return users.length === 0
    ? t('term.confirmDeleteServer', { name })
    : t('term.confirmDeleteJumpHost', { name, target: users.join(', ') });
}

async function deleteEntry(entry: Server, t: TranslateFn): Promise<void> {
  if (!(await confirmDialog(deleteQuestion(entry, appStore.getState().servers, t)))) return;
  // A refusal is shown by the store, which reads the list again.
  await appStore.getState().removeServer(entry.id).catch(() => {});
}

function duplicate(entry: Server, t: TranslateFn): void {
  const copy: Server = {
    ...entry,
    id: '',
    name: duplicateBaseName(entry) + t('server.copySuffix'),
    tags: [...(entry.tags ?? [])],
    forwards: (entry.forwards ?? []).map((f) => ({ ...f })),
  };
  appStore.getState().openEditor(copy, { copySecretFrom: entry.id });
}

interface EntryMenuAt extends Point {
  id: string | null;
}
interface GroupMenuAt extends Point {
  name: string;
}

export function Sidebar({ overlay = false }: { overlay?: boolean }) {
  const t = useTranslate();
  const servers = useAppStore((s) => s.servers);
  const folders = useAppStore((s) => s.folders);
  const configError = useAppStore((s) => s.configError);
  const width = useAppStore((s) => s.sidebarWidth);
  const autoHide = useAppStore((s) => s.autoHide);
  const pinned = useAppStore((s) => s.settings?.pinnedServers ?? NO_PINS);
  const theme = findTheme(useAppStore((s) => s.themeId));
  const stateKey = useAppStore((s) => paneStateKey(s.tabs));
  const states = useMemo(() => entryStates(stateKey), [stateKey]);

  const [search, setSearch] = useState('');
  const query = normalizeQuery(search);
  const searching = query !== '';
  const model = useMemo(() => buildList(servers, folders, query), [servers, folders, query]);
  const quick = parseQuickConnect(search);

  const [collapsed, setCollapsed] = useState(() => loadCollapsed(pageStorage));
  const [entryMenu, setEntryMenu] = useState<EntryMenuAt | null>(null);
  const [moveOpen, setMoveOpen] = useState(false);
  const [groupMenu, setGroupMenu] = useState<GroupMenuAt | null>(null);
  const [newGroup, setNewGroup] = useState(false);
  const [renaming, setRenaming] = useState<string | null>(null);
  const cancelInline = useRef(false);
  const [version, setVersion] = useState<string | null>(null);
  const list = useRef<HTMLDivElement | null>(null);

  useEffect(() => {
    let live = true;
    appVersion().then(
      (v) => live && setVersion(v),
      () => {},
    );
    return () => {
      live = false;
    };
  }, []);

  const changeCollapsed = (next: Set<string>): void => {
    setCollapsed(next);
    saveCollapsed(pageStorage, next);
  };
  const toggleGroup = (name: string): void => {
    const next = new Set(collapsed);
    if (!next.delete(name)) next.add(name);
    changeCollapsed(next);
  };

  const entryDrag = useDragReorder({
    axis: 'y',
    canMove: (a, b) => {
      const ea = entryById(a);
      const eb = entryById(b);
      return ea !== undefined && eb !== undefined && folderOf(ea) === folderOf(eb);
    },
    onMove: (a, b, after) => appStore.getState().moveServer(a, b, after),
    onCommit: (id, zone) => {
      const s = appStore.getState();
      if (zone !== null) s.assignFolder(id, zone);
      s.persistServerOrder();
    },
    onTap: (id) => {
      const entry = entryById(id);
      if (entry) connect(entry);
    },
    enabled: () => !searching,
  });
  const groupDrag = useDragReorder({
    axis: 'y',
    canMove: (a, b) => a.startsWith(GROUP_PREFIX) && b.startsWith(GROUP_PREFIX),
    onMove: (a, b, after) =>
      appStore.getState().moveFolder(a.slice(GROUP_PREFIX.length), b.slice(GROUP_PREFIX.length), after),
    onCommit: () => appStore.getState().persistFolderOrder(),
    enabled: () => !searching,
  });
  animateReorder(list);

  const closeEntryMenu = useCallback(() => setEntryMenu(null), []);
  const closeGroupMenu = useCallback(() => setGroupMenu(null), []);
  const openEntryMenu = (e: ReactMouseEvent, id: string | null): void => {
    e.preventDefault();
    e.stopPropagation();
    setGroupMenu(null);
    setMoveOpen(false);
    setEntryMenu({ x: e.clientX, y: e.clientY, id });
  };
  const openGroupMenu = (e: ReactMouseEvent, name: string): void => {
    e.preventDefault();
    e.stopPropagation();
    setEntryMenu(null);
    setGroupMenu({ x: e.clientX, y: e.clientY, name });
  };

  // Enter and Escape end the group inputs by taking their focus; the blur does the rest.
  const inlineKeys = (e: ReactKeyboardEvent<HTMLInputElement>): void => {
    if (isComposing(e.nativeEvent)) return;
    if (e.key === 'Escape') cancelInline.current = true;
    if (e.key === 'Enter' || e.key === 'Escape') e.currentTarget.blur();
  };
  const finishNewGroup = (text: string): void => {
    const name = cancelInline.current ? '' : text.trim();
    cancelInline.current = false;
    setNewGroup(false);
    if (name) appStore.getState().createFolder(name);
  };
  const finishRename = (old: string, text: string): void => {
    const name = cancelInline.current ? '' : text.trim();
    cancelInline.current = false;
    setRenaming(null);
    if (!name || name === old) return;
    const { folders: names } = appStore.getState();
    if (names.includes(old) && !names.includes(name) && collapsed.has(old)) {
      const next = new Set(collapsed);
      next.delete(old);
      next.add(name);
      setCollapsed(next);
    }
    void appStore.getState().renameFolder(old, name);
  };

  const entryMenuItems = (entry: Server): MenuEntry[] => {
    const s = appStore.getState();
    const local = entry.kind === 'local';
    const own = folderOf(entry);
    const others = folders.filter((f) => f !== own);
    const items: MenuEntry[] = [
      { key: 'connect', label: t(local ? 'sidebar.open' : 'sidebar.connect'), run: () => connect(entry) },
    ];
    if (!local) items.push({ key: 'files', label: t('sidebar.files'), run: () => void s.openSftp(entry) });
    items.push(
      {
        key: 'pin',
        label: t(pinned.includes(entry.id) ? 'tab.unpin' : 'tab.pin'),
        run: () => s.togglePin(entry.id),
      },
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
    return items;
  };

  const areaMenuItems = (): MenuEntry[] => {
    const s = appStore.getState();
    return [
      { key: 'addServer', label: t('connect.addServer'), run: () => s.openEditor() },
      { key: 'addLocal', label: t('connect.addLocal'), run: () => s.openEditor(newLocalEntry()) },
      {
        key: 'newGroup',
        label: t('folder.new'),
        run: () => {
          setRenaming(null);
          setNewGroup(true);
        },
      },
      { key: 'import', label: t('ssh.import'), run: () => void importSshConfig(t) },
      null,
      { key: 'localShell', label: t('connect.localShell'), run: openLocalShell },
    ];
  };

  const groupMenuItems = (name: string): MenuEntry[] => {
    const s = appStore.getState();
    const members = servers.filter((e) => folderOf(e) === name);
    const items: MenuEntry[] = [];
    if (members.length > 0) {
      items.push({ key: 'connectAll', label: t('folder.connectAll'), run: () => members.forEach(connect) }, null);
    }
    items.push(
      {
        key: 'rename',
        label: t('folder.rename'),
        run: () => {
          setNewGroup(false);
          setRenaming(name);
        },
      },
      {
        key: 'delete',
        label: t('folder.delete'),
        run: async () => {
          if (await confirmDialog(t('folder.deleteConfirm', { name }))) void s.deleteFolder(name);
        },
      },
      null,
      { key: 'collapseAll', label: t('folder.collapseAll'), run: () => changeCollapsed(new Set(model.groups.map((g) => g.name))) },
      { key: 'expandAll', label: t('folder.expandAll'), run: () => changeCollapsed(new Set()) },
    );
    return items;
  };

  const row = (entry: Server, grouped: boolean) => (
    <EntryRow
      key={entry.id}
      entry={entry}
      grouped={grouped}
      state={states.get(entry.id) ?? 'idle'}
      pinned={pinned.includes(entry.id)}
      dragging={entryDrag.dragId === entry.id}
      t={t}
      onPointerDown={(e) => entryDrag.startProps(entry.id).onPointerDown(e)}
      onContextMenu={(e) => openEntryMenu(e, entry.id)}
    />
  );

  const menuEntry = entryMenu?.id ? servers.find((e) => e.id === entryMenu.id) : undefined;
  const empty = servers.length === 0 && folders.length === 0 && !quick && !newGroup && configError === null;

  return (
    <aside className={`sidebar tui${overlay ? ' overlay' : ''}`} style={{ width }}>
      <div className="tui-head">
        <span className="brand">
          <span className="brand-bar">▎</span>
          <b>PARLOWEN</b>
        </span>
        {version && <span className="brand-version">v{version}</span>}
        <span className="head-spacer" />
        <button
          type="button"
          className={`head-btn${autoHide ? ' active' : ''}`}
          title={t('sidebar.autoHide')}
          data-action="auto-hide"
          onClick={() => appStore.getState().toggleAutoHide()}
        >
          ⇲
        </button>
        <button
          type="button"
          className="head-btn"
          title={t('sidebar.collapse')}
          data-action="collapse"
          onClick={() => appStore.getState().setSidebarMode('rail')}
        >
          «
        </button>
      </div>
      <div className="search-row">
        <span className="search-sigil">⌕</span>
        <input
          className="sidebar-search"
          type="text"
          value={search}
          spellCheck={false}
          placeholder={t('sidebar.search')}
          onChange={(e) => setSearch(e.target.value)}
        />
      </div>
      <div className="section-row">
        <span className="section-title">{t('sidebar.servers')}</span>
        <button type="button" className="import-btn" title={t('ssh.import')} onClick={() => void importSshConfig(t)}>
          <ImportIcon size={10} /> config
        </button>
        <span className="count-badge">{model.matching.length}</span>
      </div>
      <div className="server-list" ref={list} onContextMenu={(e) => openEntryMenu(e, null)}>
        {quick && (
          <div className="srow adhoc" role="button" tabIndex={0} onClick={() => quickConnect(quick, t)}>
            <span className="state-glyph">⚡</span>
            <div className="srow-main">
              <div className="srow-name">{t('ssh.quickConnect').replace(/^⚡\s*/, '')}</div>
              <div className="srow-sub">{`${quick.user}@${quick.host}:${quick.port}`}</div>
            </div>
          </div>
        )}
        {newGroup && (
          <div className="group-head new-group">
            <span className="chevron">▾</span>
            <input
              className="group-rename"
              autoFocus
              placeholder={t('folder.namePlaceholder')}
              onKeyDown={inlineKeys}
              onBlur={(e) => finishNewGroup(e.currentTarget.value)}
            />
          </div>
        )}
        {configError !== null && <ConfigErrorBox error={configError} t={t} />}
        {empty && <div className="sidebar-empty">{t('sidebar.empty')}</div>}
        {model.ungrouped.map((e) => row(e, false))}
        {model.groups.map((g) => {
          const open = searching || !collapsed.has(g.name);
          const id = GROUP_PREFIX + g.name;
          const cls = [
            'group-head',
            groupDrag.dragId === id ? 'dragging' : '',
            entryDrag.dragId !== null && entryDrag.dropZone === g.name ? 'drop' : '',
          ];
          return (
            <div key={id} className={`group${groupDrag.dragId === id ? ' dragging' : ''}`}>
              <div
                className={cls.filter(Boolean).join(' ')}
                data-reorder-id={id}
                data-drop-zone={g.name}
                onPointerDown={(e) => {
                  if ((e.target as Element).closest('.group-rename')) return;
                  groupDrag.startProps(id).onPointerDown(e);
                }}
                onClick={(e) => {
                  if (!(e.target as Element).closest('.group-rename')) toggleGroup(g.name);
                }}
                onContextMenu={(e) => {
                  if ((e.target as Element).closest('.group-rename')) {
                    e.stopPropagation();
                    return;
                  }
                  openGroupMenu(e, g.name);
                }}
              >
                <span className="chevron">{open ? '▾' : '▸'}</span>
                {renaming === g.name ? (
                  <input
                    className="group-rename"
                    autoFocus
                    defaultValue={g.name}
                    onFocus={(e) => e.currentTarget.select()}
                    onKeyDown={inlineKeys}
                    onBlur={(e) => finishRename(g.name, e.currentTarget.value)}
                  />
                ) : (
                  <span className="group-name">{g.name}</span>
                )}
                <span className="count-badge">{g.entries.length}</span>
              </div>
              {open && g.entries.map((e) => row(e, true))}
            </div>
          );
        })}
      </div>
      <div className="sidebar-footer">
        <button type="button" className="btn foot-btn" data-action="local-shell" onClick={openLocalShell}>
          + {t('connect.localShell')}
        </button>
        <button type="button" className="btn foot-btn" data-action="add-server" onClick={() => appStore.getState().openEditor()}>
          {t('connect.addServer')}
        </button>
      </div>
      <div className="status-row">
        <button
          type="button"
          className="settings-btn"
          title={`${t('common.settings')} (Ctrl+,)`}
          onClick={() => appStore.getState().toggleSettings(true)}
        >
          <GearIcon size={13} />
          {t('common.settings')}
        </button>
        <span className="head-spacer" />
        <span className="theme-swatch" style={{ background: `linear-gradient(135deg, ${theme.swatch[0]}, ${theme.swatch[1]})` }} />
        <span className="theme-name">{theme.name}</span>
      </div>
      <div
        className="sidebar-resize"
        onPointerDown={(e: PointerEvent<HTMLDivElement>) => {
          e.preventDefault();
          e.currentTarget.setPointerCapture?.(e.pointerId);
        }}
        onPointerMove={(e) => {
          if (e.buttons === 1) appStore.getState().setSidebarWidth(e.clientX);
        }}
      />
      {entryMenu && (menuEntry || entryMenu.id === null) && (
        <SidebarMenu
          at={entryMenu}
          items={menuEntry ? entryMenuItems(menuEntry) : areaMenuItems()}
          onClose={closeEntryMenu}
        />
      )}
      {groupMenu && <SidebarMenu at={groupMenu} items={groupMenuItems(groupMenu.name)} onClose={closeGroupMenu} />}
    </aside>
  );
}

// A configuration that cannot be read is no empty list: the reader's words (with the line and
// column) stand where the list would be, until the file is fixed and read again.
function ConfigErrorBox({ error, t }: { error: string; t: TranslateFn }) {
  const retry = (): void => {
    appStore
      .getState()
      .loadConfig()
      .catch(() => {});
  };
  return (
    <div className="config-error" role="alert">
      <div className="config-error-title">{t('sidebar.configUnreadable')}</div>
      <pre className="config-error-text">{error}</pre>
      <button type="button" className="btn config-error-retry" onClick={retry}>
        {t('sidebar.configRetry')}
      </button>
    </div>
  );
}

interface EntryRowProps {
  entry: Server;
  grouped: boolean;
  state: EntryState;
  pinned: boolean;
  dragging: boolean;
  t: TranslateFn;
  onPointerDown: (e: PointerEvent<HTMLDivElement>) => void;
  onContextMenu: (e: ReactMouseEvent) => void;
}

function EntryRow({ entry, grouped, state, pinned, dragging, t, onPointerDown, onContextMenu }: EntryRowProps) {
  const local = entry.kind === 'local';
  const s = appStore.getState();
  const tools: Array<[string, string, string, () => void]> = [
    ...(local ? [] : [['files', '⊞', t('sidebar.files'), () => void s.openSftp(entry)] as [string, string, string, () => void]]),
    ['edit', '✎', t('sidebar.editServer'), () => s.openEditor(entry)],
    ['delete', '✕', t('sidebar.deleteServer'), () => void deleteEntry(entry, t)],
  ];
  return (
    <div
      className={`srow${grouped ? ' grouped' : ''}${dragging ? ' dragging' : ''}`}
      style={entry.color ? { borderLeftColor: entry.color } : undefined}
      data-reorder-id={entry.id}
      data-server-id={entry.id}
      role="button"
      tabIndex={0}
      onPointerDown={(e) => {
        if (!(e.target as Element).closest('.row-tools')) onPointerDown(e);
      }}
      onKeyDown={(e) => {
        if (e.key === 'Enter' && e.target === e.currentTarget) connect(entry);
      }}
      onContextMenu={onContextMenu}
    >
      <span className={`state-glyph ${state}`}>{STATE_GLYPH[state]}</span>
      <span className="srow-kind" title={local ? 'Local' : 'SSH'}>
        <KindIcon kind={local ? 'local' : 'ssh'} size={13} />
      </span>
      <div className="srow-main">
        <div className="srow-name-line">
          <span className="srow-name">
            {pinned && <span title={t('tab.pinned')}>📌 </span>}
            {displayName(entry)}
          </span>
          <span className="row-tools" onClick={(e) => e.stopPropagation()}>
            {tools.map(([tool, glyph, title, run]) => (
              <button key={tool} type="button" className="row-tool" data-tool={tool} title={title} onClick={run}>
                {glyph}
              </button>
            ))}
          </span>
        </div>
        <div className="srow-sub">{secondLine(entry)}</div>
      </div>
    </div>
  );
}
