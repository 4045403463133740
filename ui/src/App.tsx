// The main window: starts the interface (theme, session events, configuration, restored tabs,
// launch folder), owns the window's title, close request and file drops, and lays the screen
// out: sidebar, then tab strip, terminal area and status bar, with the window-wide layers above.
import { useEffect, useRef, useState } from 'react';
import { useTaskbarBadge } from './attention';
import { backend, listenSessionEvents } from './bridge/backend';
import { appWindow, onDragDrop } from './bridge/host';
import { PasswordPrompt } from './dialogs/PasswordPrompt';
import { ServerEditor } from './dialogs/ServerEditor';
import { listen } from './bridge/transport';
import { useTranslate } from './store/useTranslate';
import { appStore, useAppStore } from './store/appStore';
import { StatusBar } from './statusbar/StatusBar';
import { TabBar } from './tabbar/TabBar';
import { CommandPalette } from './palette/CommandPalette';
import { useWindowKeys } from './palette/windowKeys';
import { SidebarHost } from './sidebar/SidebarHost';
import { liveSessionId, typePastedPath } from './terminal';
import { findTheme, showTheme } from './themes';
import { dropTargetPane, handleDroppedPaths } from './window/drop';
import { useCloseRequest, useContextMenuSuppression, useDropMessage, useRegistration, useTitleSync } from './window/hooks';
import { DropMessagePill, DropOverlay, QuitCard } from './window/Overlays';
import { PaneArea } from './window/PaneArea';
import { SettingsWindow } from './settings/SettingsWindow';
import { runStartupChain } from './window/shell';
import { exposeStoreToTests } from './window/testHook';
import { Toast } from './window/Toast';
import { WelcomeScreen } from './window/WelcomeScreen';
import { errorText } from './lib/errorText';
import './window/window.css';

const FIRST_KEY_TOAST_MS = 9000;
const DROP_ERROR_MS = 6000;

export default function App() {
  const t = useTranslate();
  const tabs = useAppStore((s) => s.tabs);
  const activeTabId = useAppStore((s) => s.activeTabId);
  const broadcast = useAppStore((s) => s.broadcast);
  const [dragOver, setDragOver] = useState(false);
  const [pendingQuit, setPendingQuit] = useState<number | null>(null);
  const drop = useDropMessage();
  const started = useRef(false);

  useEffect(() => {
    exposeStoreToTests();
    showTheme(findTheme(appStore.getState().themeId));
    void listenSessionEvents().catch((e: unknown) => console.error('listenSessionEvents:', e));
    // Once per page, even where effects run twice.
    if (started.current) return;
    started.current = true;
    const s = appStore.getState();
    void runStartupChain({
      loadConfig: () => s.loadConfig(),
      restoreTabs: () => s.restoreTabs(),
      takeInitialCwd: () => backend.takeInitialCwd(),
      openLocalTabInFolder: (path) => appStore.getState().openLocalTabInFolder(path),
      log: (label, e) => console.error(`${label}:`, e),
    });
  }, []);

  useTaskbarBadge();
  useRegistration(
    () =>
      listen('open-cwd', (payload) => {
        if (typeof payload === 'string' && payload) appStore.getState().openLocalTabInFolder(payload);
      }),
    [],
  );
  useRegistration(
    () =>
      listen('ssh-first-key', (payload) => {
        const { host, fingerprint } = (payload ?? {}) as { host?: unknown; fingerprint?: unknown };
        const text = t('hostkey.firstUse', { host: String(host ?? ''), fp: String(fingerprint ?? '') });
        appStore.getState().showToast(text, FIRST_KEY_TOAST_MS, 'plain');
      }),
    [t],
  );
  const { show: showDrop, stopTimer: stopDropTimer } = drop;
  useEffect(() => stopDropTimer, [t, stopDropTimer]);
  useRegistration(
    () =>
      onDragDrop((ev) => {
        if (ev.type === 'enter' || ev.type === 'over') return setDragOver(true);
        setDragOver(false);
        if (ev.type !== 'drop') return;
        void handleDroppedPaths(ev.paths, {
          target: () => {
            const s = appStore.getState();
            return dropTargetPane(s.tabs, s.activeTabId);
          },
          liveSession: liveSessionId,
          upload: (path, serverId) => backend.uploadLocalImage(path, serverId),
          typePath: typePastedPath,
          t,
          show: showDrop,
        });
      }),
    [t],
    (e) => showDrop({ text: errorText(e), ms: DROP_ERROR_MS }),
  );
  useContextMenuSuppression();
  useCloseRequest(setPendingQuit);
  useTitleSync();
  useWindowKeys();

  const activeTab = tabs.find((tab) => tab.id === activeTabId);
  return (
    <div className={`app-root${broadcast ? ' broadcasting' : ''}`}>
      <SidebarHost />
      <div className="main-col">
        <TabBar />
        <div className="term-area">
          {tabs.length === 0 ? (
            <WelcomeScreen />
          ) : (
            tabs.map((tab) => {
              const shown = tab.id === activeTabId;
              return (
                <div key={tab.id} className="tab-layer" data-tab-id={tab.id} style={shown ? undefined : { display: 'none' }}>
                  <PaneArea
                    tabId={tab.id}
                    node={tab.layout}
                    activePaneId={tab.activePaneId}
                    tabActive={shown}
                    multi={tab.layout.type === 'split'}
                  />
                </div>
              );
            })
          )}
        </div>
        <StatusBar />
      </div>
      <ServerEditor />
      <PasswordPrompt />
      <SettingsWindow />
      <CommandPalette />
      {dragOver && <DropOverlay target={activeTab && dropTargetPane(tabs, activeTabId)} />}
      {pendingQuit !== null && (
        <QuitCard
          count={pendingQuit}
          onCancel={() => setPendingQuit(null)}
          onQuit={() => void appWindow.destroy().catch(() => {})}
        />
      )}
      {drop.text !== null && <DropMessagePill text={drop.text} />}
      <Toast suppressed={drop.text !== null} />
    </div>
  );
}
