// The context menu of one tab, placed at the pointer and kept inside the window.
import { useEffect } from 'react';
import { useTranslate } from '../store/useTranslate';
import { useMenuPosition } from '../interaction/menuPosition';
import { useMenuLayer } from '../dialogs/Modal';
import type { Tab } from '../layout/tree';
import { appStore } from '../store/appStore';

export interface MenuAt {
  tabId: string;
  x: number;
  y: number;
}

interface Item {
  key: string;
  label: string;
  run: () => void;
  disabled?: boolean;
  title?: string;
}

export interface TabMenuProps {
  at: MenuAt;
  tab: Tab;
  tabCount: number;
  isLast: boolean;
  pinKey: string | null;
  pinned: boolean;
  onRename: () => void;
  onClose: () => void;
}

export function TabMenu({ at, tab, tabCount, isLast, pinKey, pinned, onRename, onClose }: TabMenuProps) {
  const t = useTranslate();
  const { menuRef, menuPos } = useMenuPosition({ x: at.x, y: at.y });
  useMenuLayer(onClose, menuRef);

  useEffect(() => {
    const outside = (e: MouseEvent): void => {
      if (!menuRef.current?.contains(e.target as Node)) onClose();
    };
    window.addEventListener('mousedown', outside);
    window.addEventListener('blur', onClose);
    return () => {
      window.removeEventListener('mousedown', outside);
      window.removeEventListener('blur', onClose);
    };
  }, [menuRef, onClose]);

  const s = appStore.getState();
  const split = (dir: 'row' | 'col') => () => {
    s.setActive(tab.id);
    appStore.getState().splitActive(dir);
  };
  const groups: Item[][] = [
    [
      { key: 'rename', label: t('tab.rename'), run: onRename },
      { key: 'duplicate', label: t('tab.duplicate'), run: () => void s.duplicateTab(tab.id) },
      {
        key: 'pin',
        label: t(pinned ? 'tab.unpin' : 'tab.pin'),
        run: () => pinKey !== null && s.togglePin(pinKey),
        disabled: pinKey === null,
        title: pinKey === null ? t('tab.pinUnsaved') : undefined,
      },
    ],
    [
      { key: 'splitRight', label: t('tab.splitRight'), run: split('row') },
      { key: 'splitDown', label: t('tab.splitDown'), run: split('col') },
    ],
    [
      { key: 'close', label: t('tab.close'), run: () => s.closeTab(tab.id) },
      { key: 'closeOthers', label: t('tab.closeOthers'), run: () => s.closeOthers(tab.id), disabled: tabCount < 2 },
      { key: 'closeRight', label: t('tab.closeRight'), run: () => s.closeTabsToRight(tab.id), disabled: isLast },
      { key: 'closeAll', label: t('tab.closeAll'), run: () => s.closeAllTabs() },
    ],
  ];

  return (
    <div
      ref={(el) => {
        menuRef.current = el;
      }}
      className="tab-menu"
      role="menu"
      tabIndex={-1}
      style={{ left: menuPos?.x ?? at.x, top: menuPos?.y ?? at.y }}
      onContextMenu={(e) => e.preventDefault()}
    >
      {groups.map((items, g) => (
        <div key={g} className="menu-group">
          {g > 0 && <div className="menu-sep" />}
          {items.map((item) => (
            <button
              key={item.key}
              type="button"
              className="menu-item"
              data-item={item.key}
              disabled={item.disabled}
              title={item.title}
              onClick={() => {
                item.run();
                onClose();
              }}
            >
              {item.label}
            </button>
          ))}
        </div>
      ))}
    </div>
  );
}
