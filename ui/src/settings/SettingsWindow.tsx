// The settings window: a floating panel that can be dragged aside to watch the terminals follow
// each change. It edits every setting through the store, which applies and saves them, plus
// the snippets, the key bindings and the file-manager verb, and opens the export and import.
// Its state lives as long as the page: closing only hides it.
import { useCallback, useEffect, useLayoutEffect, useRef, useState, type PointerEvent } from 'react';
import { backend } from '../bridge/backend';
import { useModalLayer } from '../dialogs/Modal';
import { confirmDialog } from '../interaction/confirm';
import { useTranslate } from '../store/useTranslate';
import type { ShortcutAction } from '../keys/combos';
import { appStore, useAppStore } from '../store/appStore';
import type { Settings } from '../model/records';
import { AboutSection } from './AboutSection';
import { AppearanceSection } from './AppearanceSection';
import { PANEL, SETTINGS_SECTIONS, clampPanel, openingPanel, shownSettings, type SettingsSection } from './model';
import { ShortcutsSection } from './ShortcutsSection';
import { SnippetsSection, type SnippetDraft } from './SnippetsSection';
import { StartupSection } from './StartupSection';
import { TerminalSection } from './TerminalSection';
import { TransferDialog } from './TransferDialog';
import type { TransferMode } from './transfer';
import './settings.css';

const none = { current: null };

export function SettingsWindow() {
  const t = useTranslate();
  const open = useAppStore((s) => s.settingsOpen);
  const raw = useAppStore((s) => s.settings);
  const [section, setSection] = useState<SettingsSection>('appearance');
  const [pos, setPos] = useState<{ left: number; top: number }>({ left: PANEL.left, top: PANEL.top });
  const [contextMenu, setContextMenu] = useState<boolean | null>(null);
  const [configPath, setConfigPath] = useState<string | null>(null);
  const [snippets, setSnippets] = useState<SnippetDraft>({ rows: [], dirty: false });
  const [capturing, setCapturing] = useState<ShortcutAction | null>(null);
  const [fontListOpen, setFontListOpen] = useState(false);
  const [transfer, setTransfer] = useState<TransferMode | null>(null);
  const panel = useRef<HTMLDivElement | null>(null);

  const update = useCallback((patch: Partial<Settings>) => appStore.getState().updateSettings(patch), []);
  // Snippets typed and not saved are not dropped by leaving the section or closing the window
  // without a question; "keep editing" stays where the user is. Leaving goes on at once when
  // nothing would be lost.
  const asking = useRef(false);
  const leave = (then: () => void): void => {
    if (section !== 'snippets' || !snippets.dirty) {
      then();
      return;
    }
    if (asking.current) return;
    asking.current = true;
    void confirmDialog(t('snippet.discardConfirm'), { ok: t('snippet.discard'), cancel: t('snippet.keepEditing') })
      .then((discard) => {
        if (!discard) return;
        setSnippets({ rows: appStore.getState().snippets, dirty: false });
        then();
      })
      .finally(() => {
        asking.current = false;
      });
  };
  const close = (): void => leave(() => appStore.getState().toggleSettings(false));
  const select = (next: SettingsSection): void => {
    const go = (): void => {
      setCapturing(null);
      setFontListOpen(false);
      // Each visit to the snippets starts from what is stored (a second click on the section
      // that is shown is no new visit: it keeps what is being typed).
      if (next === 'snippets' && section !== 'snippets') setSnippets({ rows: appStore.getState().snippets, dirty: false });
      setSection(next);
    };
    if (next === section) go();
    else leave(go);
  };

  // A floating window: Escape closes it only while the focus is in it (or nowhere), and Tab
  // is not held. A capture takes the keyboard for itself and Escape ends it instead.
  useModalLayer(open && capturing === null, close, panel, { nonModal: true });
  useModalLayer(open && capturing !== null, () => setCapturing(null), none);

  // Fetched afresh at each opening; a failure keeps what was known.
  useEffect(() => {
    if (!open) return;
    let live = true;
    backend.contextMenuInstalled().then((v) => live && setContextMenu(v), () => {});
    backend.configPath().then((v) => live && setConfigPath(v), () => {});
    return () => {
      live = false;
    };
  }, [open]);

  // The window takes the focus when it opens, so that Escape closes it at once, and gives it
  // back when it closes.
  useLayoutEffect(() => {
    if (!open) return;
    const before = document.activeElement;
    setPos((p) => openingPanel(p.left, p.top, window.innerWidth, window.innerHeight));
    panel.current?.focus({ preventScroll: true });
    return () => {
      setCapturing(null);
      setFontListOpen(false);
      setTransfer(null);
      const active = document.activeElement;
      const lost = !active || active === document.body || (panel.current?.contains(active) ?? false);
      if (lost && before instanceof HTMLElement && before.isConnected) before.focus({ preventScroll: true });
    };
  }, [open]);

  const drag = useRef<{ id: number; dx: number; dy: number } | null>(null);
  const onTitleDown = (e: PointerEvent<HTMLDivElement>): void => {
    if (e.button !== 0 || (e.target as HTMLElement).closest('button')) return;
    drag.current = { id: e.pointerId, dx: e.clientX - pos.left, dy: e.clientY - pos.top };
    try {
      e.currentTarget.setPointerCapture(e.pointerId);
    } catch {
      // the window listeners of the drag still see the pointer
    }
    e.preventDefault();
  };
  const onTitleMove = (e: PointerEvent<HTMLDivElement>): void => {
    const d = drag.current;
    if (!d || d.id !== e.pointerId) return;
    setPos(clampPanel(e.clientX - d.dx, e.clientY - d.dy, window.innerWidth, window.innerHeight));
  };
  const onTitleUp = (e: PointerEvent<HTMLDivElement>): void => {
    if (drag.current?.id !== e.pointerId) return;
    drag.current = null;
    try {
      e.currentTarget.releasePointerCapture(e.pointerId);
    } catch {
      // already released
    }
  };

  if (!open) return null;
  const shown = shownSettings(raw);
  const props = { shown, raw, update };
  return (
    <>
      <div
        ref={panel}
        className="settings-window"
        role="dialog"
        aria-label={t('settings.title')}
        tabIndex={-1}
        style={{ left: pos.left, top: pos.top }}
      >
        <div
          className="settings-titlebar"
          onPointerDown={onTitleDown}
          onPointerMove={onTitleMove}
          onPointerUp={onTitleUp}
          onPointerCancel={onTitleUp}
        >
          <span className="settings-title">{`⚙ ${t('settings.title')}`}</span>
          <span className="settings-drag-hint">{t('settings.dragHint')}</span>
          <button type="button" className="settings-close" aria-label={t('common.close')} onClick={close}>
            ×
          </button>
        </div>
        <div className="settings-body">
          <nav className="settings-nav">
            {SETTINGS_SECTIONS.map((id) => (
              <button
                key={id}
                type="button"
                data-section={id}
                className={id === section ? 'current' : undefined}
                onClick={() => select(id)}
              >
                {t(`settings.${id}`)}
              </button>
            ))}
          </nav>
          <div className="settings-content" data-section={section}>
            {section === 'appearance' && (
              <AppearanceSection {...props} fontList={{ open: fontListOpen, setOpen: setFontListOpen }} />
            )}
            {section === 'terminal' && <TerminalSection {...props} contextMenu={contextMenu} setContextMenu={setContextMenu} />}
            {section === 'startup' && <StartupSection {...props} />}
            {section === 'snippets' && <SnippetsSection draft={snippets} setDraft={setSnippets} />}
            {section === 'shortcuts' && <ShortcutsSection {...props} capturing={capturing} setCapturing={setCapturing} />}
            {section === 'about' && <AboutSection configPath={configPath} openTransfer={setTransfer} />}
          </div>
        </div>
      </div>
      {transfer && <TransferDialog key={transfer} mode={transfer} onClose={() => setTransfer(null)} />}
    </>
  );
}
