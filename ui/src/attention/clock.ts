// The clock of one pane's attention check: the check runs on the pane's grid of periods (every
// 1500 ms from the last change of the connection status), but only at the grid points where it
// can change something.
//
// Why: a pane whose shell sits at its prompt is idle and stays idle until it prints or the user
// types, yet a plain interval woke the page for it every period: with a few tabs open the web
// view woke several times a second while nothing on the screen changed, which is most of what
// an idle window costs. The check says when it can next change anything (`nextCheckAt`); between
// that and the events that bring it forward (output, input, a setting, a cleared state) every
// run would have found what the last one left, so leaving them out changes nothing: each
// change still happens at the same grid point as with a run every period.

export interface AttentionCheck {
  tick(): void;
  // The earliest time at which a run can change anything, when nothing else happens meanwhile;
  // null when only an event can.
  nextCheckAt(now: number): number | null;
}

export interface ClockTimers {
  setTimeout(fn: () => void, ms: number): unknown;
  clearTimeout(handle: unknown): void;
  now(): number;
}

const browserTimers: ClockTimers = {
  setTimeout: (fn, ms) => globalThis.setTimeout(fn, ms),
  clearTimeout: (handle) => globalThis.clearTimeout(handle as ReturnType<typeof setTimeout>),
  now: () => Date.now(),
};

export class AttentionClock {
  private readonly origin: number;
  private timer: unknown;
  private pendingAt: number | null = null;
  private stopped = false;

  // Starts the grid now; the first point is one period later.
  constructor(
    private readonly check: AttentionCheck,
    private readonly period: number,
    private readonly timers: ClockTimers = browserTimers,
  ) {
    this.origin = timers.now();
    this.schedule();
  }

  // After anything that can bring the next change forward.
  poke(): void {
    if (this.stopped) return;
    // A run already waits at the next point: nothing can come sooner.
    if (this.pendingAt !== null && this.pendingAt === this.nextPoint(this.timers.now())) return;
    this.schedule();
  }

  stop(): void {
    this.stopped = true;
    this.cancel();
  }

  private nextPoint(now: number): number {
    return this.origin + (Math.floor((now - this.origin) / this.period) + 1) * this.period;
  }

  // `after`: the point just run, so that a timer that fired a little early does not run it twice.
  private schedule(after = -Infinity): void {
    const now = this.timers.now();
    const due = this.check.nextCheckAt(now);
    if (due === null) {
      this.cancel();
      return;
    }
    const at = Math.max(this.nextPoint(Math.max(now, after)), this.origin + Math.ceil((due - this.origin) / this.period) * this.period);
    if (at === this.pendingAt) return;
    this.cancel();
    this.pendingAt = at;
    this.timer = this.timers.setTimeout(() => {
      this.timer = undefined;
      this.pendingAt = null;
      if (this.stopped) return;
      this.check.tick();
      this.schedule(at);
    }, at - now);
  }

  private cancel(): void {
    if (this.timer !== undefined) this.timers.clearTimeout(this.timer);
    this.timer = undefined;
    this.pendingAt = null;
  }
}
