// The rows of the server list beside its entries: an entry with its state, kind, name and
// tools, and the reader's words where a configuration that cannot be read leaves no list.
import type { MouseEvent as ReactMouseEvent, PointerEvent } from 'react';
import type { TranslateFn } from '../i18n/translate';
import type { Server } from '../model/records';
import { appStore } from '../store/appStore';
import { KindIcon } from '../window/KindIcon';
import { connect, deleteEntry } from './entryActions';
import { displayName, secondLine, STATE_GLYPH, type EntryState } from './listModel';

// A configuration that cannot be read is no empty list: the reader's words (with the line and
// column) stand where the list would be, until the file is fixed and read again.
export function ConfigErrorBox({ error, t }: { error: string; t: TranslateFn }) {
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

export function EntryRow({ entry, grouped, state, pinned, dragging, t, onPointerDown, onContextMenu }: EntryRowProps) {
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
