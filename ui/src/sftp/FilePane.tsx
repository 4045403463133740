// One pane of the file manager: its toolbar, path, column heads, the list and the selection
// bar. The list draws only the rows on screen, so a folder of tens of thousands of entries
// scrolls as lightly as a small one; selection, ranges, drag and sort work on the store's
// whole list, never on what happens to be drawn.
import { useEffect, useLayoutEffect, useMemo, useRef, useState, type PointerEvent, type ReactNode } from 'react';
import { useStore } from 'zustand';
import type { TranslateFn } from '../i18n/translate';
import { isComposing } from '../lib/composing';
import { DesktopIcon, DownloadsIcon, FileIcon, FolderIcon } from './icons';
import { PANE_RULES } from './paneFs';
import { entryKey, formatMtime, formatSize, type DirEntry, type SortKey } from './paths';
import { dragColumnWidth, type ColumnWidths } from './prefs';
import { canClimb, canList, canSend, type PaneId, type SftpStore } from './sftpStore';

export const ROW_HEIGHT = 24;
// Rows drawn beyond each edge of the view, so a quick scroll does not show blank space.
const OVERSCAN = 12;

interface PaneProps {
  pane: PaneId;
  store: SftpStore;
  t: TranslateFn;
  dropTarget: boolean;
  onRowPress(pane: PaneId, key: string, e: PointerEvent): void;
}

export function FilePane({ pane, store, t, dropTarget, onRowPress }: PaneProps) {
  const p = useStore(store, (s) => s[pane]);
  const sessionId = useStore(store, (s) => s.sessionId);
  const special = useStore(store, (s) => s.special);
  const drives = useStore(store, (s) => s.drives);
  const dropHover = useStore(store, (s) => s.dropHover);
  const serverName = useStore(store, (s) => s.serverName);
  const status = useStore(store, (s) => s.status);
  const pathEdit = useStore(store, (s) => (s.pathEdit?.pane === pane ? s.pathEdit : null));
  const cols = useStore(store, (s) => s.cols);
  const upDisabled = useStore(store, (s) => !canClimb(s, pane));
  const listDisabled = useStore(store, (s) => !canList(s, pane));
  const transferDisabled = useStore(store, (s) => !canSend(s, pane));
  const act = store.getState();

  const remote = pane === 'remote';
  const noSession = sessionId === null;
  const selected = p.sel.selected;

  const outlined = (remote && dropHover) || dropTarget;
  return (
    <section
      className={`sftp-pane${outlined ? ' drop-target' : ''}`}
      data-pane={pane}
      onPointerDown={() => act.setActive(pane)}
    >
      <div className="sftp-pane-head">
        <span className="sftp-pane-title">
          {remote ? t('sftp.remotePane') : t('sftp.localPane')}
          {remote && serverName && <span className="sftp-server-name"> · {serverName}</span>}
        </span>
      </div>
      <div className="sftp-toolbar">
        {!remote && drives.length > 1 && (
          <select
            className="sftp-drive"
            value={driveOf(p.path)}
            onChange={(e) => void act.list('local', e.target.value)}
          >
            {drives.map((d) => (
              <option key={d} value={d}>
                {d}
              </option>
            ))}
          </select>
        )}
        <ToolButton action="up" title={`${t('sftp.up')} (Backspace)`} disabled={upDisabled} onClick={() => void act.goUp(pane)}>
          ↑
        </ToolButton>
        {!remote && (
          <>
            <ToolButton action="home" title={t('sftp.homeBtn')} disabled={!special} onClick={() => special && void act.list('local', special.home)}>
              ⌂
            </ToolButton>
            {special?.desktop && (
              <ToolButton action="desktop" title={t('sftp.desktopBtn')} onClick={() => void act.list('local', special.desktop!)}>
                <DesktopIcon />
              </ToolButton>
            )}
            {special?.downloads && (
              <ToolButton action="downloads" title={t('sftp.downloadsBtn')} onClick={() => void act.list('local', special.downloads!)}>
                <DownloadsIcon />
              </ToolButton>
            )}
          </>
        )}
        <ToolButton action="refresh" title={`${t('sftp.refresh')} (F5)`} disabled={listDisabled} onClick={() => void act.refresh(pane)}>
          ⟳
        </ToolButton>
        <ToolButton action="newFolder" title={t('sftp.newFolder')} disabled={listDisabled} onClick={() => act.openNewFolder(pane)}>
          ＋
        </ToolButton>
        {pathEdit ? (
          <input
            className="sftp-path-input"
            autoFocus
            spellCheck={false}
            value={pathEdit.draft}
            onChange={(e) => act.setPathDraft(e.target.value)}
            onKeyDown={(e) => {
              if (isComposing(e.nativeEvent)) return;
              if (e.key === 'Enter') void act.commitPathEdit();
              else if (e.key === 'Escape') act.cancelPathEdit();
            }}
            onBlur={() => act.cancelPathEdit()}
          />
        ) : (
          <button
            type="button"
            className="sftp-path"
            title={p.path}
            disabled={remote && noSession}
            onClick={() => act.startPathEdit(pane)}
          >
            {p.path}
          </button>
        )}
      </div>
      {p.newFolder !== null && (
        <div className="sftp-newfolder">
          <input
            autoFocus
            spellCheck={false}
            placeholder={t('sftp.newFolderPrompt')}
            value={p.newFolder}
            onChange={(e) => act.setNewFolderDraft(pane, e.target.value)}
            onKeyDown={(e) => {
              if (isComposing(e.nativeEvent)) return;
              if (e.key === 'Enter') void act.commitNewFolder(pane);
              else if (e.key === 'Escape') act.closeNewFolder(pane);
            }}
            onBlur={() => act.closeNewFolder(pane)}
          />
        </div>
      )}
      <ColumnHeads pane={pane} store={store} t={t} cols={cols} />
      <RowList
        pane={pane}
        store={store}
        t={t}
        cols={cols}
        empty={remote ? t(status.key, status.values) : p.path}
        transferDisabled={transferDisabled}
        onRowPress={onRowPress}
      />
      {selected.length > 0 && (
        <div className="sftp-selbar">
          <span className="sftp-selcount">{t('sftp.selCount', { n: selected.length })}</span>
          <button
            type="button"
            className="sftp-btn primary"
            data-action="transferSelection"
            disabled={transferDisabled}
            onClick={() => void act.transfer(PANE_RULES[pane].sends, selected)}
          >
            {remote ? `← ${t('sftp.downloadHere')}` : `→ ${t('sftp.toRemote')}`}
          </button>
          <button
            type="button"
            className="sftp-btn danger"
            data-action="removeSelection"
            onClick={() => void act.removeSelected(pane)}
          >
            {remote ? t('sftp.delete') : t('sftp.trash')}
          </button>
          <button type="button" className="sftp-btn" data-action="clearSelection" onClick={() => act.clearSelection(pane)}>
            {t('sftp.clearSel')}
          </button>
        </div>
      )}
    </section>
  );
}

// The drive of a local path as the selector names it.
function driveOf(path: string): string {
  const m = /^([A-Za-z]):/.exec(path);
  return m ? `${m[1].toUpperCase()}:\\` : '/';
}

function ToolButton(props: { action: string; title: string; disabled?: boolean; onClick(): void; children: ReactNode }) {
  return (
    <button
      type="button"
      className="sftp-tool"
      data-action={props.action}
      title={props.title}
      disabled={props.disabled}
      onClick={props.onClick}
    >
      {props.children}
    </button>
  );
}

function gridColumns(cols: ColumnWidths): string {
  return `minmax(0, 1fr) ${cols.size}px ${cols.mtime}px 52px`;
}

function ColumnHeads({ pane, store, t, cols }: { pane: PaneId; store: SftpStore; t: TranslateFn; cols: ColumnWidths }) {
  const sort = useStore(store, (s) => s[pane].sort);
  const head = (key: SortKey, label: string) => (
    <button type="button" className={`sftp-col-head col-${key}`} data-sort={key} onClick={() => store.getState().setSort(pane, key)}>
      {label}
      {sort.key === key ? (sort.asc ? ' ↑' : ' ↓') : ''}
    </button>
  );
  const grip = (which: keyof ColumnWidths) => (
    <span
      className="sftp-grip"
      data-grip={which}
      onPointerDown={(e) => {
        if (e.button !== 0) return;
        e.preventDefault();
        const startX = e.clientX;
        const start = store.getState().cols;
        const widths = (x: number): ColumnWidths => ({ ...start, [which]: dragColumnWidth(start[which], startX, x) });
        const move = (ev: globalThis.PointerEvent): void => store.getState().setCols(widths(ev.clientX), false);
        const up = (ev: globalThis.PointerEvent): void => {
          window.removeEventListener('pointermove', move);
          window.removeEventListener('pointerup', up);
          store.getState().setCols(widths(ev.clientX), true);
        };
        window.addEventListener('pointermove', move);
        window.addEventListener('pointerup', up);
      }}
    />
  );
  return (
    <div className="sftp-cols" style={{ gridTemplateColumns: gridColumns(cols) }}>
      {head('name', t('sftp.colName'))}
      <span className="sftp-col-cell">
        {grip('size')}
        {head('size', t('sftp.colSize'))}
      </span>
      <span className="sftp-col-cell">
        {grip('mtime')}
        {head('mtime', t('sftp.colMtime'))}
      </span>
      <span />
    </div>
  );
}

interface RowListProps {
  pane: PaneId;
  store: SftpStore;
  t: TranslateFn;
  cols: ColumnWidths;
  empty: string;
  transferDisabled: boolean;
  onRowPress(pane: PaneId, key: string, e: PointerEvent): void;
}

function RowList({ pane, store, t, cols, empty, transferDisabled, onRowPress }: RowListProps) {
  const sorted = useStore(store, (s) => s[pane].sorted);
  const path = useStore(store, (s) => s[pane].path);
  const sel = useStore(store, (s) => s[pane].sel);
  const rename = useStore(store, (s) => (s.rename?.pane === pane ? s.rename : null));
  const sessionId = useStore(store, (s) => s.sessionId);
  const act = store.getState();
  const listRef = useRef<HTMLDivElement | null>(null);
  const [view, setView] = useState({ top: 0, height: 600 });
  const selected = useMemo(() => new Set(sel.selected), [sel.selected]);

  useLayoutEffect(() => {
    const el = listRef.current;
    if (!el) return;
    const measure = (): void => setView({ top: el.scrollTop, height: el.clientHeight });
    measure();
    const observer = typeof ResizeObserver === 'undefined' ? null : new ResizeObserver(measure);
    observer?.observe(el);
    return () => observer?.disconnect();
  }, []);

  // A folder opens at its top; a refresh of the same folder keeps the place.
  useLayoutEffect(() => {
    const el = listRef.current;
    if (el && el.scrollTop !== 0) el.scrollTop = 0;
  }, [path]);

  // Keeps the row that keyboard moves reach in view.
  useEffect(() => {
    const el = listRef.current;
    if (!el || sel.lead === null) return;
    const at = sorted.findIndex((e) => entryKey(e) === sel.lead);
    if (at < 0) return;
    const top = at * ROW_HEIGHT;
    if (top < el.scrollTop) el.scrollTop = top;
    else if (top + ROW_HEIGHT > el.scrollTop + el.clientHeight) el.scrollTop = top + ROW_HEIGHT - el.clientHeight;
  }, [sel.lead, sorted]);

  const first = Math.max(0, Math.floor(view.top / ROW_HEIGHT) - OVERSCAN);
  const last = Math.min(sorted.length, Math.ceil((view.top + view.height) / ROW_HEIGHT) + OVERSCAN);
  const rows: ReactNode[] = [];
  for (let i = first; i < last; i++) {
    const e = sorted[i];
    const key = entryKey(e);
    rows.push(
      <Row
        key={key}
        pane={pane}
        entry={e}
        top={i * ROW_HEIGHT}
        cols={cols}
        selected={selected.has(key)}
        renaming={rename?.key === key ? rename.draft : null}
        store={store}
        t={t}
        canEdit={sessionId !== null}
        transferDisabled={transferDisabled}
        onRowPress={onRowPress}
      />,
    );
  }
  return (
    <div
      ref={listRef}
      className="sftp-list"
      data-count={sorted.length}
      onScroll={(e) => setView({ top: e.currentTarget.scrollTop, height: e.currentTarget.clientHeight })}
      onClick={(e) => {
        if (e.target === e.currentTarget || (e.target as Element).classList.contains('sftp-list-space')) act.clearSelection(pane);
      }}
      onContextMenu={(e) => {
        if ((e.target as Element).closest('input')) return;
        if ((e.target as Element).closest('.sftp-row')) return;
        e.preventDefault();
        act.openMenu({ pane, x: e.clientX, y: e.clientY, entry: null });
      }}
    >
      {sorted.length === 0 ? (
        <div className="sftp-empty">{empty}</div>
      ) : (
        <div className="sftp-list-space" style={{ height: sorted.length * ROW_HEIGHT }}>
          {rows}
        </div>
      )}
    </div>
  );
}

interface RowProps {
  pane: PaneId;
  entry: DirEntry;
  top: number;
  cols: ColumnWidths;
  selected: boolean;
  renaming: string | null;
  store: SftpStore;
  t: TranslateFn;
  canEdit: boolean;
  transferDisabled: boolean;
  onRowPress(pane: PaneId, key: string, e: PointerEvent): void;
}

function Row({ pane, entry, top, cols, selected, renaming, store, t, canEdit, transferDisabled, onRowPress }: RowProps) {
  const act = store.getState();
  const remote = pane === 'remote';
  const key = entryKey(entry);
  const onInput = (e: { target: EventTarget }): boolean => (e.target as Element).closest('input, button') !== null;
  return (
    <div
      className={`sftp-row${selected ? ' selected' : ''}${entry.isDir ? ' dir' : ''}`}
      data-path={entry.path}
      data-name={entry.name}
      style={{ top, height: ROW_HEIGHT, gridTemplateColumns: gridColumns(cols) }}
      onPointerDown={(e) => {
        if (!onInput(e)) onRowPress(pane, key, e);
      }}
      onClick={(e) => {
        if (onInput(e)) return;
        act.click(pane, key, { shift: e.shiftKey, ctrl: e.ctrlKey || e.metaKey });
      }}
      onDoubleClick={(e) => {
        if (!onInput(e)) void act.open(pane, key);
      }}
      onContextMenu={(e) => {
        if ((e.target as Element).closest('input')) return;
        e.preventDefault();
        act.selectForMenu(pane, key);
        act.openMenu({ pane, x: e.clientX, y: e.clientY, entry: key });
      }}
    >
      <span className="sftp-name">
        <span className="sftp-icon">{entry.isDir ? <FolderIcon /> : <FileIcon />}</span>
        {renaming !== null ? (
          <input
            className="sftp-rename"
            autoFocus
            spellCheck={false}
            value={renaming}
            onChange={(e) => act.setRenameDraft(e.target.value)}
            onKeyDown={(e) => {
              if (isComposing(e.nativeEvent)) return;
              if (e.key === 'Enter') void act.commitRename();
              else if (e.key === 'Escape') act.cancelRename();
            }}
            onBlur={() => void act.commitRename()}
          />
        ) : (
          <span className="sftp-name-text" title={entry.name}>
            {entry.name}
          </span>
        )}
      </span>
      <span className="sftp-size">{entry.isDir ? '' : formatSize(entry.size)}</span>
      <span className="sftp-mtime">{formatMtime(entry.mtime)}</span>
      <span className="sftp-row-actions">
        {remote && !entry.isDir && (
          <button
            type="button"
            className="sftp-row-btn"
            data-action="edit"
            title={t('sftp.edit')}
            disabled={!canEdit}
            onClick={() => void act.editRemote(key)}
          >
            ✎
          </button>
        )}
        <button
          type="button"
          className="sftp-row-btn"
          data-action="transferRow"
          title={remote ? t('sftp.download') : t('sftp.upload')}
          disabled={transferDisabled}
          onClick={() => void act.transfer(PANE_RULES[pane].sends, [key])}
        >
          {remote ? '←' : '→'}
        </button>
      </span>
    </div>
  );
}
