// The blinking cursor of the emulator's DOM renderer, flipped by the page.
//
// Why: xterm blinks that cursor with a CSS animation, and a running animation has the page draw
// a frame sixty times a second (style, layout, paint, and on the desktop the hand-over to the
// window) for as long as a terminal has the keyboard focus: a window doing nothing kept the web
// view busy for a few per cent of a core. A class on the cursor's own element, flipped every
// 600 ms (the half period of xterm's GPU renderer and of GTK's cursors), costs a small frame
// per flip instead. The GPU renderer draws its cursor itself and blinks it without any of this.
//
// terminal.css turns xterm's animation off and draws the dark half from the class; a flip
// changes only what is painted, never the layout (the bar cursor: cursorBar.ts). The clock runs
// only while the terminal has the focus and the setting asks for blinking. A cursor that moves
// (output, a typed key) shows at once and starts a new period, as xterm's own does; the
// emulator draws a moved cursor as a new element, without the class.

export const CURSOR_BLINK = {
  halfMs: 600,
  offClass: 'cursor-blink-off',
} as const;

export interface BlinkTimers {
  setTimeout(fn: () => void, ms: number): unknown;
  clearTimeout(handle: unknown): void;
}

export class CursorBlink {
  private focused = false;
  private timer: unknown;
  private off = false;

  constructor(
    // The cursor's element as the emulator draws it now, if any.
    private readonly cursor: () => { classList: { toggle(name: string, on: boolean): unknown } } | null | undefined,
    private readonly enabled: () => boolean,
    // Brings the cursor's look up to date (the bar's colour) before blinking starts and before
    // each flip.
    private readonly refreshLook: () => void = () => {},
    private readonly timers: BlinkTimers = globalThis as unknown as BlinkTimers,
  ) {}

  setFocused(focused: boolean): void {
    this.focused = focused;
    if (focused) this.refreshLook();
    this.restart();
  }

  // Shows the cursor and starts a new period, or stops blinking when the terminal has no
  // focus or the setting is off.
  restart(): void {
    if (this.timer !== undefined) this.timers.clearTimeout(this.timer);
    this.timer = undefined;
    this.show(false);
    if (this.focused && this.enabled()) this.schedule();
  }

  dispose(): void {
    this.focused = false;
    this.restart();
  }

  private schedule(): void {
    this.timer = this.timers.setTimeout(() => {
      this.refreshLook();
      this.show(!this.off);
      this.schedule();
    }, CURSOR_BLINK.halfMs);
  }

  private show(off: boolean): void {
    if (off === this.off) return;
    this.off = off;
    this.cursor()?.classList.toggle(CURSOR_BLINK.offClass, off);
  }
}
