import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { CURSOR_BLINK, CursorBlink } from './cursorBlink';

describe('the DOM renderer cursor blink', () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  function blink(enabled = true) {
    const classes = new Set<string>();
    const flips: boolean[] = [];
    const element = {
      classList: {
        toggle: (name: string, on: boolean) => {
          flips.push(on);
          if (on) classes.add(name);
          else classes.delete(name);
        },
      },
    };
    const settings = { enabled };
    const looks = { refreshed: 0 };
    const b = new CursorBlink(() => element, () => settings.enabled, () => looks.refreshed++);
    return { b, off: () => classes.has(CURSOR_BLINK.offClass), flips, settings, looks };
  }

  it('blinks only while focused, half a second each way, and shows the cursor when it stops', () => {
    const { b, off, flips } = blink();
    vi.advanceTimersByTime(5000);
    expect(flips).toEqual([]);
    b.setFocused(true);
    const seen: boolean[] = [];
    for (let i = 0; i < 4; i++) {
      vi.advanceTimersByTime(CURSOR_BLINK.halfMs);
      seen.push(off());
    }
    expect(seen).toEqual([true, false, true, false]);
    vi.advanceTimersByTime(CURSOR_BLINK.halfMs);
    b.setFocused(false);
    expect(off()).toBe(false);
    expect(vi.getTimerCount()).toBe(0);
  });

  it('shows a moved cursor at once and starts a new period', () => {
    const { b, off } = blink();
    b.setFocused(true);
    vi.advanceTimersByTime(CURSOR_BLINK.halfMs);
    expect(off()).toBe(true);
    vi.advanceTimersByTime(CURSOR_BLINK.halfMs - 100);
    b.restart();
    expect(off()).toBe(false);
    vi.advanceTimersByTime(CURSOR_BLINK.halfMs - 1);
    expect(off()).toBe(false);
    vi.advanceTimersByTime(1);
    expect(off()).toBe(true);
  });

  it('does not blink, nor run a clock, while the setting is off', () => {
    const { b, off, settings } = blink(false);
    b.setFocused(true);
    vi.advanceTimersByTime(5000);
    expect(off()).toBe(false);
    expect(vi.getTimerCount()).toBe(0);
    settings.enabled = true;
    b.restart();
    vi.advanceTimersByTime(CURSOR_BLINK.halfMs);
    expect(off()).toBe(true);
    b.dispose();
    expect(off()).toBe(false);
    expect(vi.getTimerCount()).toBe(0);
  });

  it("brings the cursor's look up to date when blinking starts and before each flip, not for each move", () => {
    const { b, looks } = blink();
    b.setFocused(true);
    expect(looks.refreshed).toBe(1);
    for (let i = 0; i < 20; i++) b.restart();
    expect(looks.refreshed).toBe(1);
    vi.advanceTimersByTime(3 * CURSOR_BLINK.halfMs);
    expect(looks.refreshed).toBe(4);
  });
});
