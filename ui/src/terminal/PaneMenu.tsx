// The pane's context menu, at the pointer and kept inside the window.
import { useEffect } from 'react';
import { useTranslate } from '../store/useTranslate';
import { useMenuPosition } from '../interaction/menuPosition';
import { useMenuLayer } from '../dialogs/Modal';
import type { PaneController } from './controller';
import type { MenuState } from './paneView';

export function PaneMenu({ ctrl, menu }: { ctrl: PaneController; menu: MenuState }) {
  const t = useTranslate();
  const { menuRef, menuPos } = useMenuPosition(menu);
  // Escape gives the keys back to the terminal, never the Escape itself.
  useMenuLayer(() => {
    ctrl.closeMenu();
    ctrl.focus();
  }, menuRef);

  useEffect(() => {
    const close = (e: Event): void => {
      if (e.type === 'mousedown' && menuRef.current?.contains(e.target as Node)) return;
      ctrl.closeMenu();
    };
    // Registered after the opening press has passed, so that press does not close it.
    const timer = setTimeout(() => {
      window.addEventListener('mousedown', close, true);
      window.addEventListener('blur', close);
    });
    return () => {
      clearTimeout(timer);
      window.removeEventListener('mousedown', close, true);
      window.removeEventListener('blur', close);
    };
  }, [ctrl, menuRef]);

  // The keys go back to the terminal: the click moved the focus to the menu.
  const run = (action: () => void) => () => {
    action();
    ctrl.closeMenu();
    ctrl.focus();
  };
  const emulator = ctrl.emulator;
  const canCopy = (emulator?.getSelection() || menu.selection) !== '';
  const pos = menuPos ?? menu;

  return (
    <div
      ref={(el) => void (menuRef.current = el)}
      className="tab-menu"
      role="menu"
      tabIndex={-1}
      style={{ left: pos.x, top: pos.y }}
      onMouseDown={(e) => e.stopPropagation()}
      onClick={(e) => e.stopPropagation()}
      onContextMenu={(e) => {
        e.preventDefault();
        e.stopPropagation();
      }}
    >
      {canCopy && <MenuItem label={t('menu.copy')} onClick={run(() => ctrl.clipboard.copyFromMenu(menu.selection))} />}
      <MenuItem
        label={t('menu.paste')}
        onClick={run(() => void ctrl.clipboard.pasteIntoPane())}
      />
      <MenuItem label={t('menu.selectAll')} onClick={run(() => ctrl.clipboard.selectAll())} />
      <MenuItem label={t('menu.clear')} onClick={run(() => emulator?.clear())} />
      <div className="menu-sep" />
      <MenuItem label={t('tab.splitRight')} onClick={run(() => ctrl.split('row'))} />
      <MenuItem label={t('tab.splitDown')} onClick={run(() => ctrl.split('col'))} />
      <div className="menu-sep" />
      <MenuItem label={t('pane.close')} onClick={run(() => ctrl.close())} />
    </div>
  );
}

function MenuItem({ label, onClick }: { label: string; onClick: () => void }) {
  return (
    <button type="button" className="menu-item" onClick={onClick}>
      {label}
    </button>
  );
}
