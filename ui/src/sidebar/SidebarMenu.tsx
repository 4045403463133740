// A context menu of the server list at the pointer, kept inside the window. A click inside it
// closes nothing by itself (an item closes it when it runs, unless it unfolds more items); any
// click elsewhere, the window losing focus and Escape close it.
import { useEffect } from 'react';
import { useModalLayer } from '../dialogs/Modal';
import { useMenuPosition, type Point } from '../interaction/menuPosition';

export interface MenuItem {
  key: string;
  label: string;
  run: () => void;
  // The item changes the menu in place instead of closing it.
  keepOpen?: boolean;
  indent?: boolean;
}

// `null` draws a separator.
export type MenuEntry = MenuItem | null;

export function SidebarMenu({ at, items, onClose }: { at: Point; items: MenuEntry[]; onClose: () => void }) {
  const { menuRef, menuPos } = useMenuPosition(at);
  useModalLayer(true, onClose, menuRef);

  useEffect(() => {
    const outside = (e: MouseEvent): void => {
      if (!(e.target instanceof Node) || !menuRef.current?.contains(e.target)) onClose();
    };
    window.addEventListener('mousedown', outside, true);
    window.addEventListener('blur', onClose);
    return () => {
      window.removeEventListener('mousedown', outside, true);
      window.removeEventListener('blur', onClose);
    };
  }, [menuRef, onClose]);

  return (
    <div
      ref={(el) => {
        menuRef.current = el;
      }}
      className="tab-menu sidebar-menu"
      role="menu"
      style={{ left: menuPos?.x ?? at.x, top: menuPos?.y ?? at.y }}
      onContextMenu={(e) => {
        e.preventDefault();
        e.stopPropagation();
      }}
    >
      {items.map((item, i) =>
        item === null ? (
          <div key={`sep-${i}`} className="menu-sep" />
        ) : (
          <button
            key={item.key}
            type="button"
            role="menuitem"
            className={`menu-item${item.indent ? ' indent' : ''}`}
            data-item={item.key}
            onClick={() => {
              if (!item.keepOpen) onClose();
              item.run();
            }}
          >
            {item.label}
          </button>
        ),
      )}
    </div>
  );
}
