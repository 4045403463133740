// The full server list: saved SSH servers and local folders in their groups, with their
// connection state, search and quick connect, drag reordering of entries and groups, the
// inline group inputs, where the context menus (ListMenus.tsx) open, and the resize handle.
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
import { appVersion } from '../bridge/host';
import { isComposing } from '../lib/composing';
import { parseQuickConnect } from '../serverEntries';
import { useTranslate } from '../store/useTranslate';
import { animateReorder } from '../interaction/animateReorder';
import { useDragReorder } from '../interaction/dragReorder';
import type { Point } from '../interaction/menuPosition';
import { appStore, folderOf, useAppStore } from '../store/appStore';
import type { Server } from '../model/records';
import { findTheme } from '../themes';
import { connect, entryById, importSshConfig, openLocalShell, quickConnect } from './entryActions';
import { buildList, entryStates, loadCollapsed, normalizeQuery, paneStateKey, saveCollapsed } from './listModel';
import { AreaMenu, EntryMenu, GroupMenu } from './ListMenus';
import { ConfigErrorBox, EntryRow } from './ListRows';
import { GearIcon, ImportIcon } from './icons';
import { pageStorage } from '../lib/storage';
import './sidebar.css';

const NO_PINS: readonly string[] = [];
const GROUP_PREFIX = 'grp:';

interface EntryMenuAt extends Point {
  id: string | null;
  // Counts the openings, so that each one starts with its group list folded.
  opening: number;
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
  const [groupMenu, setGroupMenu] = useState<GroupMenuAt | null>(null);
  const [newGroup, setNewGroup] = useState(false);
  const [renaming, setRenaming] = useState<string | null>(null);
  const cancelInline = useRef(false);
  const menuOpenings = useRef(0);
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
    setEntryMenu({ x: e.clientX, y: e.clientY, id, opening: ++menuOpenings.current });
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
      {entryMenu && menuEntry && (
        <EntryMenu
          key={entryMenu.opening}
          at={entryMenu}
          t={t}
          onClose={closeEntryMenu}
          entry={menuEntry}
          folders={folders}
          pinned={pinned.includes(menuEntry.id)}
        />
      )}
      {entryMenu && entryMenu.id === null && (
        <AreaMenu
          at={entryMenu}
          t={t}
          onClose={closeEntryMenu}
          onNewGroup={() => {
            setRenaming(null);
            setNewGroup(true);
          }}
        />
      )}
      {groupMenu && (
        <GroupMenu
          at={groupMenu}
          t={t}
          onClose={closeGroupMenu}
          name={groupMenu.name}
          servers={servers}
          onRename={() => {
            setNewGroup(false);
            setRenaming(groupMenu.name);
          }}
          onCollapseAll={() => changeCollapsed(new Set(model.groups.map((g) => g.name)))}
          onExpandAll={() => changeCollapsed(new Set())}
        />
      )}
    </aside>
  );
}
