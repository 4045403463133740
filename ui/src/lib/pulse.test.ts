// @vitest-environment jsdom
import { afterEach, describe, expect, it, vi } from 'vitest';
import { PULSE_PERIODS, pulseAttribute, startPulses, type PulseName } from './pulse';

describe('startPulses', () => {
  afterEach(() => vi.useRealTimers());

  it.each(Object.entries(PULSE_PERIODS) as [PulseName, number][])('%s dims for the second half of every %i ms', (name, period) => {
    vi.useFakeTimers();
    const root = document.createElement('div');
    const stop = startPulses(root);
    const dimmed = () => root.hasAttribute(pulseAttribute(name));
    expect(dimmed()).toBe(false);
    vi.advanceTimersByTime(period / 2);
    expect(dimmed()).toBe(true);
    vi.advanceTimersByTime(period / 2);
    expect(dimmed()).toBe(false);
    vi.advanceTimersByTime(period * 2 + period / 2);
    expect(dimmed()).toBe(true);
    stop();
    expect(dimmed()).toBe(false);
    vi.advanceTimersByTime(period * 3);
    expect(dimmed()).toBe(false);
  });
});
