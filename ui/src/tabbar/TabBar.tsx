// The strip of session tabs: status dot, pin mark, kind, title (or its rename field) and close
// button per tab; a context menu per tab; drag to reorder; and a list of all tabs for when the
// strip overflows. Every change goes through the store, which saves the tab list itself.
import { useEffect, useRef, useState, type CSSProperties, type MouseEvent as ReactMouseEvent } from 'react';
import { useTranslate } from '../store/useTranslate';
import { useDragReorder } from '../interaction/dragReorder';
import type { Tab } from '../layout/tree';
import { appStore, useAppStore } from '../store/appStore';
import { isComposing } from '../lib/composing';
import { KindIcon } from '../window/KindIcon';
import { TabMenu, type MenuAt } from './TabMenu';
import { activePaneKind, listDotClass, tabAccentColor, tabDotClass, tabPinKey, tabTooltip } from './tabState';
import './tabbar.css';

function RenameField({ title, onDone }: { title: string; onDone: (text: string | null) => void }) {
  const ref = useRef<HTMLInputElement>(null);
  const done = useRef(false);
  const finish = (text: string | null): void => {
    if (done.current) return;
    done.current = true;
    onDone(text);
  };
  useEffect(() => ref.current?.select(), []);
  const stop = (e: { stopPropagation(): void }) => e.stopPropagation();
  return (
    <input
      ref={ref}
      className="tab-rename"
      defaultValue={title}
      autoFocus
      spellCheck={false}
      onPointerDown={stop}
      onMouseDown={stop}
      onClick={stop}
      onDoubleClick={stop}
      onContextMenu={stop}
      onBlur={(e) => finish(e.currentTarget.value)}
      onKeyDown={(e) => {
        if (isComposing(e.nativeEvent)) return;
        if (e.key === 'Enter') finish(e.currentTarget.value);
        else if (e.key === 'Escape') finish(null);
      }}
    />
  );
}

function TabList({ tabs, activeTabId, onClose }: { tabs: Tab[]; activeTabId: string | null; onClose: () => void }) {
  const s = appStore.getState();
  return (
    <div className="tab-list" onMouseDown={(e) => e.stopPropagation()}>
      {tabs.map((tab) => (
        <div
          key={tab.id}
          className={`tab-list-row${tab.id === activeTabId ? ' active' : ''}`}
          onClick={() => {
            s.setActive(tab.id);
            onClose();
          }}
        >
          <span className={`dot ${listDotClass(tab)}`} />
          <span className="tab-list-title">{tab.title}</span>
          <button
            type="button"
            className="tab-close"
            onClick={(e) => {
              e.stopPropagation();
              appStore.getState().closeTab(tab.id);
            }}
          >
            ×
          </button>
        </div>
      ))}
    </div>
  );
}

export function TabBar() {
  const t = useTranslate();
  const tabs = useAppStore((s) => s.tabs);
  const activeTabId = useAppStore((s) => s.activeTabId);
  const servers = useAppStore((s) => s.servers);
  const pinned = useAppStore((s) => s.settings?.pinnedServers);
  const [rename, setRename] = useState<string | null>(null);
  const [menu, setMenu] = useState<MenuAt | null>(null);
  const [listOpen, setListOpen] = useState(false);
  const listRef = useRef<HTMLDivElement>(null);

  const drag = useDragReorder({
    axis: 'x',
    onMove: (id, target, after) => appStore.getState().moveTab(id, target, after),
    onCommit: () => {},
    enabled: (id) => id !== rename,
  });

  useEffect(() => {
    if (!listOpen) return;
    const close = (e: MouseEvent): void => {
      if (!listRef.current?.contains(e.target as Node)) setListOpen(false);
    };
    window.addEventListener('mousedown', close);
    return () => window.removeEventListener('mousedown', close);
  }, [listOpen]);

  if (tabs.length === 0) return <div className="tabbar empty" />;

  const isPinned = (tab: Tab): boolean => {
    const key = tabPinKey(tab, servers);
    return key !== null && (pinned ?? []).includes(key);
  };
  const openMenu = (tab: Tab, e: ReactMouseEvent): void => {
    e.preventDefault();
    appStore.getState().setActive(tab.id);
    setMenu({ tabId: tab.id, x: e.clientX, y: e.clientY });
  };
  const menuTab = menu ? tabs.find((x) => x.id === menu.tabId) : undefined;

  return (
    <div className="tabbar">
      <div className="tab-strip">
        {tabs.map((tab) => {
          const color = tabAccentColor(tab, servers);
          const active = tab.id === activeTabId;
          const editing = rename === tab.id;
          return (
            <div
              key={tab.id}
              data-reorder-id={tab.id}
              data-tab-id={tab.id}
              className={`tab${active ? ' active' : ''}${color ? ' colored' : ''}${drag.dragId === tab.id ? ' dragging' : ''}`}
              style={color ? ({ '--tab-color': color } as CSSProperties) : undefined}
              title={tabTooltip(tab)}
              onPointerDown={(e) => {
                appStore.getState().setActive(tab.id);
                drag.startProps(tab.id).onPointerDown(e);
              }}
              // The right press leaves the focus where it is (the shown pane's terminal): the
              // menu it opens gives the keys back there when it closes.
              onMouseDown={(e) => e.button === 2 && e.preventDefault()}
              onContextMenu={(e) => openMenu(tab, e)}
            >
              <span className={`dot ${tabDotClass(tab)}`} />
              {isPinned(tab) && (
                <span className="tab-pin" title={t('tab.pinned')}>
                  📌
                </span>
              )}
              <KindIcon kind={activePaneKind(tab)} />
              {editing ? (
                <RenameField
                  title={tab.title}
                  onDone={(text) => {
                    setRename(null);
                    const trimmed = text?.trim();
                    if (trimmed) appStore.getState().renameTab(tab.id, trimmed);
                  }}
                />
              ) : (
                <span className="tab-title" onDoubleClick={() => setRename(tab.id)}>
                  {tab.title}
                </span>
              )}
              <button
                type="button"
                className="tab-close"
                title={t('tab.close')}
                onPointerDown={(e) => e.stopPropagation()}
                onClick={(e) => {
                  e.stopPropagation();
                  appStore.getState().closeTab(tab.id);
                }}
              >
                ×
              </button>
            </div>
          );
        })}
      </div>
      <div className="tab-list-wrap" ref={listRef}>
        <button type="button" className="tab-list-btn" title={`${tabs.length} sessions`} onClick={() => setListOpen((o) => !o)}>
          ⌄
        </button>
        {listOpen && <TabList tabs={tabs} activeTabId={activeTabId} onClose={() => setListOpen(false)} />}
      </div>
      {menu && menuTab && (
        <TabMenu
          at={menu}
          tab={menuTab}
          tabCount={tabs.length}
          isLast={tabs[tabs.length - 1].id === menuTab.id}
          pinKey={tabPinKey(menuTab, servers)}
          pinned={isPinned(menuTab)}
          onRename={() => setRename(menuTab.id)}
          onClose={() => setMenu(null)}
        />
      )}
    </div>
  );
}
