// The panes of one tab, each in an absolutely placed box at its rectangle of the split tree,
// with a draggable divider on every split line. Panes are one flat list keyed by pane id, so a
// split or a closed neighbour never remounts a pane (its emulator and session stay).
import { memo, useRef, useState, type PointerEvent as ReactPointerEvent } from 'react';
import { computeLayout, withClampedRatio, type Divider, type LayoutNode } from '../layout/tree';
import { appStore } from '../store/appStore';
import { TerminalPane } from '../terminal';
import { dividerRatio } from './shell';

export interface PaneAreaProps {
  tabId: string;
  node: LayoutNode;
  activePaneId: string;
  tabActive: boolean;
  multi: boolean;
}

interface Preview {
  splitId: string;
  ratio: number;
}

const pct = (n: number): string => `${n}%`;

function PaneAreaImpl({ tabId, node, activePaneId, tabActive, multi }: PaneAreaProps) {
  const areaRef = useRef<HTMLDivElement>(null);
  const [preview, setPreview] = useState<Preview | null>(null);
  // The preview as last drawn, read on release without waiting for a render.
  const previewRef = useRef<Preview | null>(null);

  const tree = preview ? withClampedRatio(node, preview.splitId, preview.ratio) : node;
  const { panes, dividers } = computeLayout(tree);

  const onDown = (e: ReactPointerEvent<HTMLDivElement>): void => {
    e.preventDefault();
    e.currentTarget.setPointerCapture(e.pointerId);
    previewRef.current = null;
  };
  const onMove = (d: Divider, e: ReactPointerEvent<HTMLDivElement>): void => {
    if (e.buttons !== 1 || !e.currentTarget.hasPointerCapture(e.pointerId)) return;
    const box = areaRef.current?.getBoundingClientRect();
    if (!box || box.width <= 0 || box.height <= 0) return;
    const pos = d.dir === 'row' ? ((e.clientX - box.left) / box.width) * 100 : ((e.clientY - box.top) / box.height) * 100;
    const ratio = dividerRatio(d.dir, pos, d.container);
    if (ratio === null) return;
    previewRef.current = { splitId: d.splitId, ratio };
    setPreview(previewRef.current);
  };
  const onEnd = (d: Divider): void => {
    const done = previewRef.current;
    previewRef.current = null;
    setPreview(null);
    if (done && done.splitId === d.splitId) appStore.getState().setSplitRatio(tabId, d.splitId, done.ratio);
  };

  return (
    <div className="pane-area" ref={areaRef}>
      {panes.map(({ pane, rect }) => (
        <div
          key={pane.id}
          className="pane-box"
          data-pane-id={pane.id}
          style={{ left: pct(rect.left), top: pct(rect.top), width: pct(rect.width), height: pct(rect.height) }}
        >
          <TerminalPane
            tabId={tabId}
            pane={pane}
            tabActive={tabActive}
            focused={pane.id === activePaneId}
            multi={multi}
          />
        </div>
      ))}
      {dividers.map((d) => (
        <div
          key={d.splitId}
          className={`divider divider-${d.dir}`}
          style={
            d.dir === 'row'
              ? { left: `calc(${pct(d.rect.left)} - 3px)`, top: pct(d.rect.top), height: pct(d.rect.height) }
              : { top: `calc(${pct(d.rect.top)} - 3px)`, left: pct(d.rect.left), width: pct(d.rect.width) }
          }
          onPointerDown={onDown}
          onPointerMove={(e) => onMove(d, e)}
          onPointerUp={() => onEnd(d)}
          onPointerCancel={() => onEnd(d)}
        />
      ))}
    </div>
  );
}

export const PaneArea = memo(PaneAreaImpl);
