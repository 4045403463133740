// One pane of a tab: the emulator in its box, with the toolbar, search box, context menu,
// connection overlays and attention's quick-reply bar around it. The pane's logic lives in
// PaneController; this component mounts it and draws its view state.
import { memo, useEffect, useLayoutEffect, useRef, useState, useSyncExternalStore } from 'react';
import { sendAsUser, useAttention } from '../attention';
import {
  ackParsedBytes,
  backend,
  listenSessionEvents,
  registerCloseHandler,
  registerSessionSink,
  teardownSession,
} from '../bridge/backend';
import { useTranslate } from '../store/useTranslate';
import { confirmDialog } from '../interaction/confirm';
import { keysHeldByLayer } from '../dialogs/modalStack';
import { runShortcutAction } from '../keys';
import { appStore } from '../store/appStore';
import { readClipboardImage, readClipboardText, readPrimaryText, writeClipboardText } from './clipboard';
import { PaneController, type PaneAttentionHooks, type PaneDeps, type PaneProps } from './controller';
import { ErrorCard, PasswordCard, RetryPill } from './ConnectionCards';
import { openTerminalLink } from './links';
import { PaneMenu } from './PaneMenu';
import { INITIAL_VIEW, type PaneViewState } from './paneView';
import { SearchBox } from './SearchBox';
import { pacedFactory } from './outputPacer';
import { createXtermEmulator } from './xterm';
import './terminal.css';

const PAGE_DEPS: PaneDeps = {
  store: appStore,
  backend,
  router: { registerSessionSink, registerCloseHandler, ackParsedBytes, teardownSession },
  sendAsUser,
  runShortcut: runShortcutAction,
  openLink: openTerminalLink,
  confirm: confirmDialog,
  clipboard: {
    writeText: writeClipboardText,
    readText: readClipboardText,
    readPrimary: readPrimaryText,
    readImage: readClipboardImage,
  },
  createEmulator: pacedFactory(createXtermEmulator),
  keysHeldElsewhere: () => keysHeldByLayer(),
};

const noView = { get: () => INITIAL_VIEW, subscribe: () => () => {} };

function TerminalPaneImpl(props: PaneProps) {
  const { tabId, pane, tabActive, focused, multi } = props;
  const t = useTranslate();
  const wrapRef = useRef<HTMLDivElement>(null);
  const hostRef = useRef<HTMLDivElement>(null);
  const [ctrl, setCtrl] = useState<PaneController | null>(null);
  const ctrlRef = useRef<PaneController | null>(null);
  const propsRef = useRef(props);
  propsRef.current = props;

  const attention = useAttention({
    tabId,
    pane,
    getSessionId: () => ctrlRef.current?.sessionId,
    focusTerminal: () => ctrlRef.current?.focus(),
  });
  const hooksRef = useRef<PaneAttentionHooks>(attention);
  hooksRef.current = attention;

  // Created with the host element and ended with the component: the session lives as long as
  // the pane stays in its tab, shown or not.
  useEffect(() => {
    const host = hostRef.current;
    const wrap = wrapRef.current;
    if (!host || !wrap) return;
    const hooks: PaneAttentionHooks = {
      onOutput: (text) => hooksRef.current.onOutput(text),
      onUserInput: () => hooksRef.current.onUserInput(),
      clearPrompt: () => hooksRef.current.clearPrompt(),
    };
    const c = new PaneController(propsRef.current, PAGE_DEPS, hooks);
    ctrlRef.current = c;
    setCtrl(c);
    // Idempotent: output that arrives before the connect reply must already be caught.
    void listenSessionEvents().catch(() => {});
    c.attach(host).catch((e: unknown) => console.error('terminal pane:', e));

    const resize = new ResizeObserver(() => c.fit());
    resize.observe(host);

    // Capture phase: the pane sees presses and pastes before the emulator does.
    let middleTaken = false;
    const onPointerDown = (e: MouseEvent): void => {
      c.clipboard.onPointerDown(e.button);
      if (e.button === 1) {
        // The web view's own paste of a middle press never runs, also when the press is the
        // program's to report: WebKitGTK pastes on the press (handing the page the clipboard's
        // text, not the selection's), Chromium on the release.
        e.preventDefault();
        middleTaken = c.clipboard.takesMiddlePress(e.shiftKey);
        if (!middleTaken) return;
        e.stopPropagation();
        c.activate();
        c.focus();
        void c.clipboard.pastePrimary();
        return;
      }
      if (e.button !== 2) return;
      // The program in the terminal gets no report of the right button; the press stops here,
      // so it makes the pane active here too.
      e.stopPropagation();
      c.activate();
    };
    const onPointerUp = (e: MouseEvent): void => {
      if (e.button !== 1) return;
      e.preventDefault();
      if (middleTaken) e.stopPropagation();
      middleTaken = false;
    };
    const onContextMenu = (e: MouseEvent): void => {
      e.preventDefault();
      if (host.contains(e.target as Node)) c.clipboard.onContextMenu(e.clientX, e.clientY, e.shiftKey);
    };
    const onPaste = (e: ClipboardEvent): void => {
      if (c.clipboard.onPasteEvent(e.clipboardData)) {
        e.preventDefault();
        e.stopPropagation();
      }
    };
    const onWheel = (): void => c.onWheel();
    host.addEventListener('mousedown', onPointerDown, true);
    host.addEventListener('mouseup', onPointerUp, true);
    wrap.addEventListener('contextmenu', onContextMenu);
    host.addEventListener('paste', onPaste, true);
    // Capture phase: on the alternate screen the emulator turns wheel events into keys and
    // stops them.
    wrap.addEventListener('wheel', onWheel, { capture: true, passive: true });
    return () => {
      resize.disconnect();
      host.removeEventListener('mousedown', onPointerDown, true);
      host.removeEventListener('mouseup', onPointerUp, true);
      wrap.removeEventListener('contextmenu', onContextMenu);
      host.removeEventListener('paste', onPaste, true);
      wrap.removeEventListener('wheel', onWheel, true);
      c.dispose();
      if (ctrlRef.current === c) ctrlRef.current = null;
    };
  }, []);

  useEffect(() => {
    ctrl?.setProps({ tabId, pane, tabActive, focused, multi });
  }, [ctrl, tabId, pane, tabActive, focused, multi]);

  // The quick-reply bar gets a strip of its own below the terminal: the question it answers is
  // on the bottom lines, which the bar must never cover. The emulator's box gives up the strip's
  // height while the bar shows (its size observer then fits the emulator again) and takes the
  // room back when the bar goes.
  const stripRef = useRef<HTMLDivElement>(null);
  const hasBar = attention.quickReplyBar !== null;
  useLayoutEffect(() => {
    const host = hostRef.current;
    const strip = stripRef.current;
    if (!host || !strip) return;
    const place = (): void => {
      host.style.bottom = `${strip.offsetHeight}px`;
    };
    place();
    // A hidden tab measures 0; the strip's real height arrives when the tab is shown.
    const watch = new ResizeObserver(place);
    watch.observe(strip);
    return () => {
      watch.disconnect();
      host.style.bottom = '';
    };
  }, [hasBar]);

  const store = ctrl?.view ?? noView;
  const view: PaneViewState = useSyncExternalStore(store.subscribe, store.get);

  const showCard = tabActive && !view.passwordCard && (pane.status === 'error' || pane.status === 'closed');
  return (
    <div
      ref={wrapRef}
      className={`terminal-wrap${multi && focused ? ' focused' : ''}`}
      onMouseDown={() => ctrl?.activate()}
    >
      <div ref={hostRef} className={`terminal-host${view.bellFlash ? ' bell-flash' : ''}`} />
      {ctrl && (
        <div className="pane-toolbar" onMouseDown={(e) => e.stopPropagation()}>
          <button type="button" title={t('pane.splitRight')} onClick={() => ctrl.split('row')}>
            ◫
          </button>
          <button type="button" title={t('pane.splitDown')} onClick={() => ctrl.split('col')}>
            ⊟
          </button>
          {multi && (
            <button type="button" title={t('pane.close')} onClick={() => ctrl.close()}>
              ×
            </button>
          )}
        </div>
      )}
      {ctrl && view.searchOpen && <SearchBox ctrl={ctrl} text={view.searchText} />}
      {view.appScrollHint && <div className="app-scroll-hint">{t('term.appScroll')}</div>}
      {view.pasteMessage !== null && <div className="paste-toast">{view.pasteMessage}</div>}
      {pane.status === 'connecting' && (
        <div className="connecting-overlay">
          <span className="spinner" />
          {t('status.connecting')}
        </div>
      )}
      {ctrl && view.retryAttempt !== null && <RetryPill ctrl={ctrl} n={view.retryAttempt} />}
      {ctrl && showCard && <ErrorCard ctrl={ctrl} status={pane.status} error={pane.error} />}
      {ctrl && tabActive && view.passwordCard && <PasswordCard ctrl={ctrl} card={view.passwordCard} />}
      {ctrl && view.menu && <PaneMenu ctrl={ctrl} menu={view.menu} />}
      {hasBar && (
        <div ref={stripRef} className="approve-strip">
          {attention.quickReplyBar}
        </div>
      )}
    </div>
  );
}

export const TerminalPane = memo(TerminalPaneImpl);
