// The bar at the bottom of the main column: the active pane on the left; on the right the
// attention chip, forwards, working folder, agent usage, broadcast, screenshot-upload switch,
// image upload, terminal size and the palette hint, each under its own condition.
import { useEffect, useMemo, useState, type ReactNode } from 'react';
import { activeAgentBadge, agentChipCounts } from '../attention';
import { dialog, openUrl } from '../bridge/host';
import { backend } from '../bridge/backend';
import { useTranslate } from '../store/useTranslate';
import type { TranslateFn } from '../i18n/translate';
import { findPane, type Pane } from '../layout/tree';
import { appStore, useAppStore } from '../store/appStore';
import type { Server } from '../model/records';
import { liveSessionId, typePastedPath } from '../terminal/sessionInput';
import { KindIcon } from '../window/KindIcon';
import { visibleRightItems } from './narrow';
import { combineTotals, dollars, formatTokens, remoteSum, showsUsage, tokenTotal, type UsageRow, type UsageTotals } from './usage';
import { useUsage } from './useUsage';
import { errorText } from '../lib/errorText';
import './statusbar.css';

const PICK_FILTER = { name: 'Image', extensions: ['png', 'jpg', 'jpeg', 'gif', 'webp', 'bmp', 'svg'] };
const UPLOAD_ERROR_MS = 6000;

function currentPane(id: string): Pane | undefined {
  for (const tab of appStore.getState().tabs) {
    const found = findPane(tab.layout, id);
    if (found) return found;
  }
  return undefined;
}

// Uploads a picked image for the pane active at the click and types its path there.
async function pickAndUpload(pane: Pane): Promise<void> {
  let picked: string | string[] | null;
  try {
    picked = await dialog.open({ multiple: false, filters: [PICK_FILTER] });
  } catch {
    return;
  }
  if (typeof picked !== 'string' || !picked) return;
  try {
    const remote = await backend.uploadLocalImage(picked, pane.kind === 'ssh' ? pane.serverId : undefined);
    // The pane as it is now: closed meanwhile, or its session ended, nothing is typed.
    const sessionId = liveSessionId(currentPane(pane.id));
    if (sessionId) typePastedPath(sessionId, remote);
  } catch (e) {
    appStore.getState().showToast(errorText(e), UPLOAD_ERROR_MS, 'warn');
  }
}

function width(): number {
  return typeof window === 'undefined' ? 1280 : window.innerWidth;
}

function useWindowWidth(): number {
  const [w, setW] = useState(width);
  useEffect(() => {
    const on = (): void => setW(width());
    window.addEventListener('resize', on);
    return () => window.removeEventListener('resize', on);
  }, []);
  return w;
}

function statusText(pane: Pane, t: TranslateFn): { text: string; cls: string } {
  const agent = activeAgentBadge(pane);
  if (agent) return { text: t(`agent.${agent}`), cls: `agent-${agent}` };
  const key = { connecting: 'status.connecting', connected: 'status.connected', closed: 'status.closed', error: 'status.error' }[pane.status];
  return { text: t(key), cls: pane.status };
}

function serverName(id: string, servers: readonly Server[]): string {
  const s = servers.find((x) => x.id === id);
  return s?.name || s?.host || id;
}

function UsagePopover({
  local,
  rows,
  combined,
  servers,
  onClose,
}: {
  local: UsageTotals | null;
  rows: UsageRow[];
  combined: UsageTotals;
  servers: readonly Server[];
  onClose: () => void;
}) {
  const t = useTranslate();
  useEffect(() => {
    window.addEventListener('mousedown', onClose);
    window.addEventListener('blur', onClose);
    return () => {
      window.removeEventListener('mousedown', onClose);
      window.removeEventListener('blur', onClose);
    };
  }, [onClose]);
  const row = (key: string, name: ReactNode, tot: UsageTotals | null) => (
    <div key={key} className="usage-row">
      <span className="usage-name">{name}</span>
      <span>${dollars(tot?.costUsd ?? 0)}</span>
      <span className="usage-tokens">{formatTokens(tot ? tokenTotal(tot) : 0)}</span>
    </div>
  );
  return (
    <div className="usage-pop" onMouseDown={(e) => e.stopPropagation()}>
      <div className="usage-pop-title">{t('usage.popTitle')}</div>
      {row('local', t('usage.local'), local)}
      {rows.map((r) => row(r.serverId, serverName(r.serverId, servers), r.totals))}
      <div className="usage-total">{row('total', t('usage.total'), combined)}</div>
    </div>
  );
}

type RightItem = 'chip' | 'forwards' | 'cwd' | 'usage' | 'broadcast' | 'switch' | 'upload' | 'size' | 'hint';

export function StatusBar() {
  const t = useTranslate();
  const tabs = useAppStore((s) => s.tabs);
  const activeTabId = useAppStore((s) => s.activeTabId);
  const broadcast = useAppStore((s) => s.broadcast);
  const servers = useAppStore((s) => s.servers);
  const settings = useAppStore((s) => s.settings);
  const { local, remote } = useUsage();
  const [popOpen, setPopOpen] = useState(false);
  const winWidth = useWindowWidth();

  const chip = useMemo(() => agentChipCounts(tabs, settings), [tabs, settings]);
  const tab = tabs.find((x) => x.id === activeTabId);
  const pane = tab ? findPane(tab.layout, tab.activePaneId) : undefined;
  const remoteTotal = remoteSum(remote);
  const combined = combineTotals(local, remoteTotal);
  const pasteUpload = settings?.pasteUpload ?? false;
  const server = pane?.kind === 'ssh' && pane.serverId ? servers.find((s) => s.id === pane.serverId) : undefined;
  const forwards = pane?.status === 'connected' && server?.forwards?.length ? server.forwards : null;

  const items: Partial<Record<RightItem, ReactNode>> = {};
  if (chip.visible) {
    items.chip = (
      <button
        type="button"
        className={`sb-item sb-chip${chip.waiting > 0 ? ' waiting' : ''}`}
        title={t('agent.chipHint')}
        onClick={() => appStore.getState().gotoWaitingPane()}
      >
        {chip.waiting > 0 && <span className="sb-waiting">⏸ {chip.waiting}</span>}
        {chip.working > 0 && <span className="sb-working">▶ {chip.working}</span>}
      </button>
    );
  }
  if (forwards) {
    items.forwards = (
      <button
        type="button"
        className="sb-item"
        title={forwards.map((f) => `localhost:${f.localPort} → ${f.remoteHost}:${f.remotePort}`).join('\n')}
        onClick={() => void openUrl(`http://localhost:${forwards[0].localPort}`).catch(() => {})}
      >
        ⇄ {forwards.map((f) => f.localPort).join(' ')}
      </button>
    );
  }
  if (pane?.cwd) {
    items.cwd = (
      <span className="sb-item sb-cwd" title={pane.cwd}>
        {pane.cwd}
      </span>
    );
  }
  if (showsUsage(combined)) {
    const tip = [
      t('usage.tip', {
        input: formatTokens(combined.input),
        output: formatTokens(combined.output),
        cache: formatTokens(combined.cacheRead + combined.cacheWrite),
        msgs: String(Math.round(combined.messages)),
      }),
    ];
    if (remoteTotal) tip.push(t('usage.split', { local: dollars(local?.costUsd ?? 0), remote: dollars(remoteTotal.costUsd) }));
    items.usage = (
      <span className="sb-usage-wrap">
        <button type="button" className="sb-item sb-usage" title={tip.join('\n')} onMouseDown={(e) => e.stopPropagation()} onClick={() => setPopOpen((o) => !o)}>
          ✦ ${dollars(combined.costUsd)} · {formatTokens(tokenTotal(combined))}
        </button>
        {popOpen && <UsagePopover local={local} rows={remote} combined={combined} servers={servers} onClose={() => setPopOpen(false)} />}
      </span>
    );
  }
  if (broadcast) {
    items.broadcast = (
      <button type="button" className="sb-item sb-broadcast" title={t('palette.broadcast')} onClick={() => appStore.getState().toggleBroadcast(false)}>
        ⦿ {t('broadcast.on')}
      </button>
    );
  }
  items.switch = (
    <button
      type="button"
      className={`sb-item sb-paste${pasteUpload ? ' on' : ''}`}
      title={t(pasteUpload ? 'paste.toggleOn' : 'paste.toggleOff')}
      onClick={() => appStore.getState().updateSettings({ pasteUpload: !pasteUpload })}
    >
      🖼 {pasteUpload ? 'ON' : 'OFF'}
    </button>
  );
  if (pane) {
    items.upload = (
      <button type="button" className="sb-item" title={t('paste.pickFile')} onClick={() => void pickAndUpload(pane)}>
        ⬆
      </button>
    );
  }
  if (pane?.cols && pane.rows) {
    items.size = (
      <span className="sb-item sb-size" title={`UTF-8 · ${pane.kind === 'ssh' ? 'xterm-256color' : 'shell'}`}>
        {pane.cols}×{pane.rows}
      </span>
    );
  }
  items.hint = <span className="sb-item sb-hint">Ctrl+K</span>;

  const order: RightItem[] = ['chip', 'forwards', 'cwd', 'usage', 'broadcast', 'switch', 'upload', 'size', 'hint'];
  const shown = visibleRightItems(
    order.filter((k) => items[k] !== undefined),
    winWidth,
    'hint',
    'cwd',
  );

  const status = pane ? statusText(pane, t) : null;
  return (
    <div className="statusbar">
      <div className="sb-left">
        <span className="sb-bar">▎</span>
        {pane && tab && status ? (
          <>
            <KindIcon kind={pane.kind} className={`sb-kind ${pane.status}`} />
            <b className="sb-title">{tab.title}</b>
            {pane.kind === 'ssh' && pane.host && (
              <span className="sb-host">
                {pane.user}@{pane.host}
              </span>
            )}
            <span className={`sb-badge ${status.cls}`}>{status.text}</span>
          </>
        ) : (
          <span className="sb-muted">{t('status.noSession')}</span>
        )}
      </div>
      <div className="sb-right">
        {shown.map((k) => (
          <span key={k} className="sb-slot" data-item={k}>
            {items[k]}
          </span>
        ))}
      </div>
    </div>
  );
}
