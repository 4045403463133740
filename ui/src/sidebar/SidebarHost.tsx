// The left panel in its three forms: the full list, the narrow rail, and auto-hide, in which
// the rail stays and the full list slides over the content while the pointer is on it.
import { useMemo, useState } from 'react';
import { useTranslate } from '../store/useTranslate';
import { appStore, useAppStore } from '../store/appStore';
import { findTheme } from '../themes';
import { KindIcon } from '../window/KindIcon';
import { Logo } from '../window/Logo';
import { GearIcon } from './icons';
import { connectedKey, displayName } from './listModel';
import { openLocalShell } from './entryActions';
import { Sidebar } from './Sidebar';
import './sidebar.css';

export function SidebarHost() {
  const autoHide = useAppStore((s) => s.autoHide);
  const mode = useAppStore((s) => s.sidebarMode);
  const [peek, setPeek] = useState(false);
  if (!autoHide) return mode === 'full' ? <Sidebar /> : <Rail />;
  // Leaving the host discards the sliding list with its search and menus.
  return (
    <div className="sidebar-host" onMouseLeave={() => setPeek(false)}>
      <div className="rail-hover" onMouseEnter={() => setPeek(true)}>
        <Rail />
      </div>
      {peek && (
        <div className="sidebar-peek">
          <Sidebar overlay />
        </div>
      )}
    </div>
  );
}

export function Rail() {
  const t = useTranslate();
  const servers = useAppStore((s) => s.servers);
  const theme = findTheme(useAppStore((s) => s.themeId));
  const key = useAppStore((s) => connectedKey(s.tabs));
  const connected = useMemo(() => new Set(key ? key.split('|') : []), [key]);
  const s = appStore.getState();
  return (
    <nav className="rail">
      <button type="button" className="rail-logo" title={t('sidebar.openSidebar')} onClick={() => s.setSidebarMode('full')}>
        <Logo size={24} />
      </button>
      <div className="rail-entries">
        {servers.map((e) => (
          <button
            key={e.id}
            type="button"
            className={`rail-btn rail-entry${connected.has(e.id) ? ' on' : ''}`}
            data-server-id={e.id}
            title={displayName(e)}
            onClick={() => void appStore.getState().connectEntry(e)}
          >
            <KindIcon kind={e.kind === 'local' ? 'local' : 'ssh'} size={16} />
            <span className="rail-dot" />
          </button>
        ))}
      </div>
      <div className="rail-sep" />
      <button type="button" className="rail-btn" title={t('sidebar.localShell')} data-action="local-shell" onClick={openLocalShell}>
        <KindIcon kind="local" size={16} />
      </button>
      <button type="button" className="rail-btn rail-add" title={t('sidebar.addServer')} onClick={() => s.openEditor()}>
        +
      </button>
      <button type="button" className="rail-btn" title={t('common.settings')} onClick={() => s.toggleSettings(true)}>
        <GearIcon size={16} />
      </button>
      <span
        className="rail-swatch"
        title={theme.name}
        style={{ background: `linear-gradient(135deg, ${theme.swatch[0]}, ${theme.swatch[1]})` }}
      />
    </nav>
  );
}
