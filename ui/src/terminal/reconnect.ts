// The automatic reconnection loop of a pane whose connection was lost: an attempt at once,
// then waits of 2, 4, 8 and then 15 seconds, until a connect succeeds, a failure shows that
// retrying cannot help, the user stops it, or 40 attempts have failed.
import { errorText } from '../lib/errorText';
import { classifyConnectError } from './errors';

export const RECONNECT = { maxAttempts: 40, firstDelayMs: 2000, maxDelayMs: 15000 } as const;

// Wait before the next attempt after `failures` failed ones (1 = the first failure).
export function reconnectDelayMs(failures: number): number {
  return Math.min(RECONNECT.maxDelayMs, RECONNECT.firstDelayMs * 2 ** Math.min(3, failures - 1));
}

// A changed host key or a refused login fails the same way every time. Both are read by their
// heads only, so a server's own message cannot stop the loop by naming them.
export const failureStopsReconnect = (text: string): boolean => {
  const failure = classifyConnectError(text);
  return failure.kind === 'hostKey' || failure.authRefused;
};

export interface ReconnectHooks {
  // An attempt begins: show its number, mark the pane connecting, end the old session.
  begin(n: number): void;
  // Connects; 'superseded' when a newer connect took over the pane meanwhile (that connect
  // then closed what this one opened, and owns the pane's state).
  connect(): Promise<unknown>;
  // The run ended while its attempt was connecting, or the pane went away: close what the
  // attempt opened.
  abandon(): void;
  succeeded(): void;
  failed(error: unknown): void;
  // The run stopped: hide its pill.
  stopped(): void;
  disposed(): boolean;
}

interface Run {
  n: number;
  active: boolean;
  timer: ReturnType<typeof setTimeout> | undefined;
}

export class AutoReconnect {
  private run: Run | null = null;

  constructor(private readonly hooks: ReconnectHooks) {}

  get active(): boolean {
    return this.run?.active === true;
  }

  start(): void {
    if (this.active) return;
    const run: Run = { n: 0, active: true, timer: undefined };
    this.run = run;
    void this.attempt(run);
  }

  stop(): void {
    const run = this.run;
    if (!run) return;
    run.active = false;
    if (run.timer !== undefined) clearTimeout(run.timer);
    run.timer = undefined;
    this.hooks.stopped();
  }

  private async attempt(run: Run): Promise<void> {
    if (!run.active) return;
    run.n += 1;
    this.hooks.begin(run.n);
    let outcome: unknown;
    try {
      outcome = await this.hooks.connect();
    } catch (e) {
      // Only the run that made this attempt decides; a stopped run stays silent.
      if (!run.active) return;
      if (failureStopsReconnect(errorText(e)) || run.n >= RECONNECT.maxAttempts) {
        this.stop();
        this.hooks.failed(e);
        return;
      }
      run.timer = setTimeout(() => {
        run.timer = undefined;
        void this.attempt(run);
      }, reconnectDelayMs(run.n));
      return;
    }
    if (outcome === 'superseded') return;
    if (!run.active || this.hooks.disposed()) {
      this.hooks.abandon();
      return;
    }
    this.stop();
    this.hooks.succeeded();
  }
}
