// What a pane does when its session cannot be opened or is lost: the red failure lines and
// the error card's state, the re-trust question for a changed host key, the password card
// (also for a jump host), the manual reconnect and the automatic reconnection loop.
import { storeServerSecret, type Backend } from '../bridge/backend';
import type { TranslateValues } from '../i18n/translate';
import type { Pane } from '../layout/tree';
import { errorText } from '../lib/errorText';
import type { Server } from '../model/records';
import type { ApprovedHostKey } from '../model/session';
import type { AppState } from '../store/state';
import { paneServer } from './connectParams';
import { classifyConnectError } from './errors';
import type { ViewStore } from './paneView';
import { AutoReconnect } from './reconnect';

const noop = (): void => {};

// 'superseded': the pane went away or a newer connect took over while this one was under
// way; whatever it opened is closed again and it changes nothing.
export type ConnectOutcome = 'connected' | 'password' | 'superseded';

// What failure handling needs of its pane: the pane's record and view, its lines, its session
// and connect, and the two things it may leave for the next connect (the password the user
// typed and the host key the user re-trusted). The pane controller is one.
export interface RecoveryPane {
  readonly disposed: boolean;
  readonly view: Pick<ViewStore, 'get' | 'set'>;
  readonly attention: { clearPrompt(): void };
  readonly deps: {
    readonly store: { getState(): Pick<AppState, 'servers'> };
    readonly backend: Pick<Backend, 'forgetHostKey' | 'saveServerIds' | 'setSecret'>;
    confirm(message: string): Promise<boolean>;
  };
  pane(): Pane;
  setPane(patch: Partial<Pane>): void;
  t(key: string, values?: TranslateValues): string;
  redLine(text: string, leadingBreak?: boolean): void;
  greyLine(text: string): void;
  focus(): void;
  endSession(): void;
  connectPane(password?: string): Promise<ConnectOutcome>;
  rememberPassword(password: string): void;
  approveHostKey(key: ApprovedHostKey): void;
}

export class PaneRecovery {
  private readonly loop: AutoReconnect;
  private cardSerial = 0;

  constructor(private readonly pane: RecoveryPane) {
    this.loop = new AutoReconnect({
      begin: (n) => {
        pane.view.set({ retryAttempt: n });
        pane.setPane({ status: 'connecting' });
        pane.greyLine(pane.t('term.reconnectAttempt', { n }));
        pane.endSession();
      },
      connect: () => pane.connectPane(),
      abandon: () => {
        pane.endSession();
        pane.setPane({ status: 'closed', agentState: undefined });
      },
      succeeded: () => pane.focus(),
      failed: (e) => void this.handleConnectError(e),
      stopped: () => pane.view.set({ retryAttempt: null }),
      disposed: () => pane.disposed,
    });
  }

  dispose(): void {
    this.loop.stop();
  }

  startAutoReconnect(): void {
    this.loop.start();
  }

  stopAutoReconnect(): void {
    this.loop.stop();
  }

  // The retry pill's Cancel: the pane stays as it is, with the "Session ended" card.
  cancelAutoReconnect(): void {
    this.loop.stop();
    this.pane.setPane({ status: 'closed' });
  }

  async handleConnectError(error: unknown): Promise<void> {
    const pane = this.pane;
    if (pane.disposed) return;
    const failure = classifyConnectError(errorText(error));
    if (failure.kind === 'hostKey') {
      const { host, port, offered, fingerprint } = failure;
      pane.setPane({ status: 'error', error: 'host key changed' });
      pane.redLine(pane.t('hostkey.warn'));
      if (offered) pane.redLine(pane.t('hostkey.offered', { fp: offered }), false);
      let question = pane.t('hostkey.confirm', { host });
      if (offered) question += `\n\n${pane.t('hostkey.offered', { fp: offered })}`;
      if (!(await pane.deps.confirm(question)) || pane.disposed) return;
      // The reconnect may pin the key the user was shown and approved, and no other: the
      // server could offer a different one by then. It holds for the host and port of the
      // warning only, which may be a jump host's: the chain's other legs keep their own pins.
      if (fingerprint) pane.approveHostKey({ host, port, fingerprint });
      await pane.deps.backend.forgetHostKey(host, port).catch(noop);
      if (!pane.disposed) await this.reconnectNow();
      return;
    }
    pane.attention.clearPrompt();
    pane.setPane({ status: 'error', error: failure.shown, agentState: undefined });
    pane.redLine(pane.t('term.connectionFailed', { err: failure.shown }));
    const record = pane.pane();
    if (!failure.passwordRefused || record.kind !== 'ssh') return;
    const { servers } = pane.deps.store.getState();
    const jump = failure.jumpId !== null;
    const target = jump ? servers.find((s) => s.id === failure.jumpId) : paneServer(record, servers);
    if (target) this.openPasswordCard(target, jump, true);
  }

  async reconnectNow(password?: string): Promise<void> {
    const pane = this.pane;
    if (pane.disposed) return;
    this.loop.stop();
    pane.endSession();
    pane.setPane({ status: 'connecting' });
    pane.greyLine(pane.t('term.reconnecting'));
    try {
      if ((await pane.connectPane(password)) === 'connected') pane.focus();
    } catch (e) {
      await this.handleConnectError(e);
    }
  }

  // ---- password card -----------------------------------------------------------------------

  openPasswordCard(server: Server, jump: boolean, retry: boolean): void {
    this.pane.view.set({ passwordCard: { server, jump, retry, serial: ++this.cardSerial } });
  }

  cancelPasswordCard(): void {
    this.pane.view.set({ passwordCard: null });
  }

  async submitPassword(text: string, save: boolean): Promise<void> {
    const pane = this.pane;
    const card = pane.view.get().passwordCard;
    if (!card || !text) return;
    // The back end connects jump hosts with their stored secret only, so theirs is always kept.
    if (card.jump || save) await storeServerSecret(pane.deps.backend, card.server.id, text).catch(noop);
    if (pane.disposed) return;
    pane.view.set({ passwordCard: null });
    if (card.jump) {
      await this.reconnectNow();
      return;
    }
    pane.rememberPassword(text);
    pane.setPane({ password: text });
    await this.reconnectNow(text);
  }
}
