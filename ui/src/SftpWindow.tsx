// The file manager window of one saved server: the local pane, the divider, the remote pane,
// the transfer log and the status line. It owns one SFTP session from mount to close; the
// window's rules live in its store (sftp/sftpStore.ts), and this component turns the host's
// events, the keys and the pointer into the store's actions.
import { useEffect, useMemo, useRef, useState, type PointerEvent } from 'react';
import { useStore } from 'zustand';
import { backend } from './bridge/backend';
import { appWindow, onDragDrop } from './bridge/host';
import { listen } from './bridge/transport';
import { useTranslate } from './store/useTranslate';
import type { TranslateFn } from './i18n/translate';
import { confirmDialog } from './interaction/confirm';
import { useMenuPosition } from './interaction/menuPosition';
import { pageStorage } from './lib/storage';
import { FilePane } from './sftp/FilePane';
import { PANE_RULES } from './sftp/paneFs';
import { baseName, entryKey, formatSize } from './sftp/paths';
import { splitAt, LAYOUT } from './sftp/prefs';
import { createRowDrag, type RowDragView } from './sftp/rowDrag';
import { canSend, createSftpStore, type PaneId, type SftpStore } from './sftp/sftpStore';
import { asFileDone, asProgress, percent } from './sftp/transfers';
import { writeClipboardText } from './terminal/clipboard';
import { useContextMenuSuppression, useRegistration } from './window/hooks';
import './sftp/sftp.css';

const inTextField = (target: EventTarget | null): boolean =>
  target instanceof Element && target.closest('input, textarea, select, [contenteditable="true"]') !== null;

interface PageGlobal {
  webkit?: { messageHandlers?: { parlowen?: unknown } };
  __parlowenSftp?: SftpStore;
}

// Scripted tests against the test host read the window's state, as they read the main
// window's store; pages of the desktop host never expose it.
function exposeToTests(store: SftpStore): void {
  const global = window as unknown as PageGlobal;
  if (!global.webkit?.messageHandlers?.parlowen) global.__parlowenSftp = store;
}

export default function SftpWindow({ serverId }: { serverId: string }) {
  const t = useTranslate();
  const tRef = useRef(t);
  tRef.current = t;
  const store = useMemo(
    () =>
      createSftpStore(serverId, {
        backend,
        confirm: confirmDialog,
        copyText: writeClipboardText,
        t: (key, values) => tRef.current(key, values),
        storage: pageStorage,
        now: () => performance.now(),
      }),
    [serverId],
  );
  const sessionId = useStore(store, (s) => s.sessionId);
  const split = useStore(store, (s) => s.split);
  const [drag, setDrag] = useState<RowDragView | null>(null);
  const panesRef = useRef<HTMLDivElement | null>(null);

  useEffect(() => {
    exposeToTests(store);
    void store.getState().start();
    return () => void store.getState().stop();
  }, [store]);

  // The transfer events of this window's session only (the store checks the id); edit uploads
  // carry no session and show in every file manager window.
  useRegistration(() => listen('sftp-progress', (v) => {
    const p = asProgress(v);
    if (p) store.getState().onProgress(p);
  }), [store]);
  useRegistration(() => listen('sftp-file-done', (v) => {
    const d = asFileDone(v);
    if (d) store.getState().onFileDone(d);
  }), [store]);
  useRegistration(() => listen('sftp-edit-uploaded', (v) => {
    const name = (v as { name?: unknown } | null)?.name;
    void store.getState().onEditUploaded(typeof name === 'string' ? name : '');
  }), [store]);
  useRegistration(() => listen('sftp-edit-error', (v) => {
    const error = (v as { error?: unknown } | null)?.error;
    store.getState().onEditError(typeof error === 'string' ? error : '');
  }), [store]);

  // Files dropped from the file manager, once there is a session to send them with.
  useRegistration(
    () =>
      sessionId === null
        ? Promise.resolve(() => {})
        : onDragDrop((ev) => {
            const s = store.getState();
            if (ev.type === 'enter' || ev.type === 'over') return s.setDropHover(true);
            s.setDropHover(false);
            if (ev.type === 'drop') void s.dropUpload(ev.paths);
          }),
    [store, sessionId],
  );

  // A close request, from the window's own close button as from anywhere, is held back: with
  // files open for editing the user is asked first (a no keeps the window, still holding the
  // next request), then the session is dropped before the window goes. Once agreed, later
  // requests are the host's to carry out.
  useRegistration(() => {
    let release: (() => void) | null = null;
    let asking = false;
    let closing = false;
    return appWindow
      .onCloseRequested(() => {
        if (asking || closing) return;
        asking = true;
        void store
          .getState()
          .confirmClose()
          .then((agreed) => {
            asking = false;
            if (!agreed) return;
            closing = true;
            release?.();
            release = null;
            return store.getState().stop().finally(() => appWindow.destroy().catch(() => {}));
          });
      })
      .then((unlisten) => {
        release = unlisten;
        return () => {
          release?.();
          release = null;
        };
      });
  }, [store]);

  useContextMenuSuppression();
  useWindowKeys(store);

  const rowDrag = useMemo(
    () => createRowDrag(setDrag, (from, paths) => void store.getState().transfer(PANE_RULES[from].sends, paths)),
    [store],
  );
  useEffect(() => () => rowDrag.dispose(), [rowDrag]);
  const onRowPress = (pane: PaneId, key: string, e: PointerEvent): void => {
    const sel = store.getState()[pane].sel.selected;
    rowDrag.press(pane, sel.includes(key) ? sel : [key], e);
  };

  const startSplitDrag = (e: PointerEvent): void => {
    if (e.button !== 0 || !panesRef.current) return;
    e.preventDefault();
    const box = panesRef.current.getBoundingClientRect();
    const at = (x: number): number => splitAt(x, box.left, box.width);
    const move = (ev: globalThis.PointerEvent): void => store.getState().setSplit(at(ev.clientX), false);
    const up = (ev: globalThis.PointerEvent): void => {
      window.removeEventListener('pointermove', move);
      window.removeEventListener('pointerup', up);
      store.getState().setSplit(at(ev.clientX), true);
    };
    window.addEventListener('pointermove', move);
    window.addEventListener('pointerup', up);
  };

  const dropTarget = (pane: PaneId): boolean => drag !== null && drag.from !== pane && drag.over === pane;
  return (
    <div className="sftp-window">
      <div className="sftp-panes" ref={panesRef}>
        <div className="sftp-pane-box" style={{ width: `calc(${split}% - ${LAYOUT.dividerPx}px)` }}>
          <FilePane pane="local" store={store} t={t} dropTarget={dropTarget('local')} onRowPress={onRowPress} />
        </div>
        <div className="sftp-divider" onPointerDown={startSplitDrag} />
        <div className="sftp-pane-box grow">
          <FilePane pane="remote" store={store} t={t} dropTarget={dropTarget('remote')} onRowPress={onRowPress} />
        </div>
      </div>
      <TransferLogPanel store={store} t={t} />
      <StatusLine store={store} t={t} />
      <ContextMenu store={store} t={t} />
      {drag && (
        <div className="sftp-ghost" style={{ left: drag.x + 14, top: drag.y + 10 }}>
          {drag.from === 'local' ? '→' : '←'} {t('sftp.dragCount', { n: drag.paths.length })}
        </div>
      )}
    </div>
  );
}

function useWindowKeys(store: SftpStore): void {
  useEffect(() => {
    const onKey = (e: KeyboardEvent): void => {
      if (inTextField(e.target) || e.isComposing) return;
      const s = store.getState();
      const pane = s.active;
      const ctrl = e.ctrlKey || e.metaKey;
      if (e.key === 'F5') {
        e.preventDefault();
        void s.refresh('remote');
        void s.refresh('local');
      } else if (e.key === 'Backspace') {
        e.preventDefault();
        void s.goUp(pane);
      } else if (e.key === 'Delete') {
        e.preventDefault();
        void s.removeSelected(pane);
      } else if (ctrl && (e.key === 'a' || e.key === 'A')) {
        e.preventDefault();
        s.selectAll(pane);
      } else if (!ctrl && (e.key === 'ArrowDown' || e.key === 'ArrowUp' || e.key === 'Home' || e.key === 'End')) {
        e.preventDefault();
        const to = { ArrowDown: 'next', ArrowUp: 'prev', Home: 'first', End: 'last' } as const;
        s.move(pane, to[e.key], e.shiftKey);
      } else if (e.key === 'Enter' && !ctrl) {
        const lead = s[pane].sel.lead;
        if (lead !== null && s[pane].sel.selected.includes(lead)) {
          e.preventDefault();
          void s.open(pane, lead);
        }
      }
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, [store]);
}

function StatusLine({ store, t }: { store: SftpStore; t: TranslateFn }) {
  const busy = useStore(store, (s) => s.busy);
  const progress = useStore(store, (s) => s.progress);
  const batch = useStore(store, (s) => s.batch);
  const speed = useStore(store, (s) => s.speed.bytesPerSec);
  const status = useStore(store, (s) => s.status);
  const logRows = useStore(store, (s) => s.log.rows.length);
  const logOpen = useStore(store, (s) => s.logOpen);

  let body;
  if (busy && progress) {
    let text = '';
    if (batch && batch.count > 1) text += `[${batch.index}/${batch.count}] `;
    text += progress.name;
    if (progress.count > 1) text += ` (${progress.index}/${progress.count})`;
    text += ` — ${formatSize(progress.done)}`;
    if (progress.total > 0) text += ` / ${formatSize(progress.total)}`;
    if (speed > 0) text += ` · ${formatSize(speed)}/s`;
    const pct = percent(progress.done, progress.total);
    body = (
      <>
        <span className="sftp-status-text">{text}</span>
        <span className="sftp-bar">
          <span className="sftp-bar-fill" style={{ width: `${pct}%` }} />
        </span>
        <span className="sftp-pct">{pct}%</span>
      </>
    );
  } else {
    body = (
      <>
        <span className="sftp-status-text">{t(status.key, status.values)}</span>
        <span className="sftp-hint">{t('sftp.dropHint')}</span>
      </>
    );
  }
  return (
    <div className="sftp-status">
      {body}
      <button
        type="button"
        className={`sftp-log-toggle${logOpen ? ' open' : ''}${busy ? ' busy' : ''}`}
        data-action="toggleLog"
        title={t('sftp.details')}
        onClick={() => store.getState().toggleLog()}
      >
        ⇅{logRows > 0 ? ` ${logRows}` : ''}
      </button>
    </div>
  );
}

function TransferLogPanel({ store, t }: { store: SftpStore; t: TranslateFn }) {
  const open = useStore(store, (s) => s.logOpen);
  const rows = useStore(store, (s) => s.log.rows);
  const listRef = useRef<HTMLDivElement | null>(null);
  useEffect(() => {
    const el = listRef.current;
    if (open && el) el.scrollTop = el.scrollHeight;
  }, [open, rows]);
  if (!open) return null;
  return (
    <div className="sftp-log">
      <div className="sftp-log-head">
        <span>{t('sftp.details')}</span>
        <button type="button" className="sftp-btn" data-action="clearLog" onClick={() => store.getState().clearLog()}>
          {t('sftp.clear')}
        </button>
      </div>
      <div className="sftp-log-rows" ref={listRef}>
        {rows.length === 0 && <div className="sftp-empty">{t('sftp.noTransfers')}</div>}
        {rows.map((r) => {
          const size =
            r.status === 'run' && r.total > 0
              ? `${formatSize(r.done)} / ${formatSize(r.total)}`
              : formatSize(r.total > 0 ? r.total : r.done);
          const state = r.status === 'run' ? (r.total > 0 ? `${percent(r.done, r.total)}%` : '…') : r.status === 'ok' ? '✔' : '✖';
          return (
            <div key={r.seq} className={`sftp-log-row ${r.status}`} data-status={r.status}>
              <span className="sftp-log-dir">{r.dir === 'up' ? '↑' : '↓'}</span>
              <span className="sftp-log-name" title={r.error ?? r.savedAs ?? r.name}>
                {r.name}
                {r.savedAs !== undefined && <span className="sftp-log-saved"> → {baseName(r.savedAs)}</span>}
              </span>
              {r.error && <span className="sftp-log-error">{r.error}</span>}
              <span className="sftp-log-size">{size}</span>
              <span className="sftp-log-state">{state}</span>
            </div>
          );
        })}
      </div>
    </div>
  );
}

function ContextMenu({ store, t }: { store: SftpStore; t: TranslateFn }) {
  const menu = useStore(store, (s) => s.menu);
  const pane = menu?.pane ?? 'local';
  const sendDisabled = useStore(store, (s) => !canSend(s, pane));
  const sel = useStore(store, (s) => s[pane].sel.selected);
  const entries = useStore(store, (s) => s[pane].entries);
  const { menuRef, menuPos } = useMenuPosition(menu ? { x: menu.x, y: menu.y } : null);

  useEffect(() => {
    if (!menu) return;
    const close = (): void => store.getState().closeMenu();
    // The click that opened the menu is long over; any later click closes it.
    window.addEventListener('click', close);
    window.addEventListener('blur', close);
    return () => {
      window.removeEventListener('click', close);
      window.removeEventListener('blur', close);
    };
  }, [menu, store]);

  if (!menu || !menuPos) return null;
  const act = store.getState();
  const remote = menu.pane === 'remote';
  const item = (key: string, label: string, run: () => void, disabled = false) => (
    <button
      type="button"
      className="sftp-menu-item"
      data-item={key}
      disabled={disabled}
      onClick={() => {
        act.closeMenu();
        run();
      }}
    >
      {label}
    </button>
  );

  let items;
  if (menu.entry === null) {
    items = (
      <>
        {item('newFolder', t('sftp.newFolder'), () => act.openNewFolder(menu.pane))}
        {item('refresh', `⟳ ${t('sftp.refresh')}`, () => void act.refresh(menu.pane))}
        {item('selectAll', t('sftp.selectAll'), () => act.selectAll(menu.pane))}
      </>
    );
  } else {
    const targets = sel.includes(menu.entry) ? sel : [menu.entry];
    const one = targets.length === 1 ? entries.find((e) => entryKey(e) === targets[0]) : undefined;
    const oneKey = targets[0];
    const count = targets.length > 1 ? ` (${targets.length})` : '';
    const send = (): void => void act.transfer(PANE_RULES[menu.pane].sends, targets);
    items = (
      <>
        {one?.isDir && item('open', t('sftp.openDir'), () => void act.open(menu.pane, oneKey))}
        {remote
          ? item('download', `← ${t('sftp.downloadHere')}${count}`, send, sendDisabled)
          : item('upload', `→ ${t('sftp.toRemote')}${count}`, send, sendDisabled)}
        {remote && one && !one.isDir && item('edit', `✎ ${t('sftp.edit')}`, () => void act.editRemote(oneKey))}
        {one && item('rename', t('sftp.rename'), () => act.startRename(menu.pane, oneKey))}
        {item('copyPath', t('sftp.copyPath'), () => void act.copyPaths(menu.pane, targets))}
        {!remote && one && item('reveal', t('sftp.reveal'), () => void act.reveal(oneKey))}
        <div className="sftp-menu-sep" />
        {remote
          ? item('delete', `🗑 ${t('sftp.delete')}${count}`, () => void act.remove('remote', targets))
          : item('trash', `🗑 ${t('sftp.trash')}${count}`, () => void act.remove('local', targets))}
      </>
    );
  }
  return (
    <div
      className="sftp-menu"
      ref={(el) => {
        menuRef.current = el;
      }}
      style={{ left: menuPos.x, top: menuPos.y }}
      onContextMenu={(e) => e.preventDefault()}
    >
      {items}
    </div>
  );
}
