// The pulsing marks (the status dot of a tab whose agent works, waits or connects, the
// broadcast chip) dim and brighten in turn from one page-wide clock instead of running CSS
// animations.
//
// Why: a running CSS animation has the page go through a frame sixty times a second (style,
// layout, paint and commit of the whole window). Where the page is drawn without a GPU (the
// desktop window under a virtual display or in a VM, a headless browser) that held the page's
// one thread for a large part of every frame, and a tab's dot pulses whenever its terminal has
// output or the user types in it: every echoed key waited behind those frames, and so did a
// flooding pane's output. Flipping an attribute of the root costs a frame per flip, a few
// a second. Each mark still pulses with its own period; CSS gives the dimmed look.

// The period of each pulse in milliseconds; the mark is dimmed during the second half.
export const PULSE_PERIODS = {
  working: 800,
  waiting: 1400,
  connecting: 1000,
  broadcast: 1200,
} as const;

export type PulseName = keyof typeof PULSE_PERIODS;

// The root attribute that is present while the pulse is in its dimmed half.
export const pulseAttribute = (name: PulseName): string => `data-pulse-${name}`;

export interface PulseTimers {
  setInterval(fn: () => void, ms: number): unknown;
  clearInterval(handle: unknown): void;
}

export interface Pulses {
  // Runs the clocks of these pulses and stops the others, whose marks stay bright: a clock
  // runs only while a mark of its pulse is on the page, since every flip of the root's
  // attribute costs the page a frame even when nothing on it pulses.
  show(names: Iterable<PulseName>): void;
  stop(): void;
}

export function startPulses(root: Element, timers: PulseTimers = globalThis as unknown as PulseTimers): Pulses {
  const running = new Map<PulseName, unknown>();
  const show = (names: Iterable<PulseName>): void => {
    const wanted = new Set(names);
    for (const [name, handle] of running) {
      if (wanted.has(name)) continue;
      timers.clearInterval(handle);
      running.delete(name);
      root.removeAttribute(pulseAttribute(name));
    }
    for (const name of wanted) {
      if (running.has(name)) continue;
      const attribute = pulseAttribute(name);
      running.set(name, timers.setInterval(() => root.toggleAttribute(attribute), PULSE_PERIODS[name] / 2));
    }
  };
  return { show, stop: () => show([]) };
}
