// @vitest-environment jsdom
import { afterEach, describe, expect, it, vi } from 'vitest';
import { PULSE_PERIODS, pulseAttribute, startPulses, type PulseName } from './pulse';

describe('startPulses', () => {
  afterEach(() => vi.useRealTimers());

  it.each(Object.entries(PULSE_PERIODS) as [PulseName, number][])('%s dims for the second half of every %i ms while shown', (name, period) => {
    vi.useFakeTimers();
    const root = document.createElement('div');
    const pulses = startPulses(root);
    const dimmed = () => root.hasAttribute(pulseAttribute(name));
    pulses.show([name]);
    expect(dimmed()).toBe(false);
    vi.advanceTimersByTime(period / 2);
    expect(dimmed()).toBe(true);
    vi.advanceTimersByTime(period / 2);
    expect(dimmed()).toBe(false);
    vi.advanceTimersByTime(period * 2 + period / 2);
    expect(dimmed()).toBe(true);
    pulses.stop();
    expect(dimmed()).toBe(false);
    vi.advanceTimersByTime(period * 3);
    expect(dimmed()).toBe(false);
  });

  it('runs a clock only while its pulse is shown, and keeps a running one in step', () => {
    vi.useFakeTimers();
    const root = document.createElement('div');
    const pulses = startPulses(root);
    expect(vi.getTimerCount()).toBe(0);
    pulses.show(['working', 'broadcast']);
    expect(vi.getTimerCount()).toBe(2);
    vi.advanceTimersByTime(PULSE_PERIODS.working / 2);
    expect(root.hasAttribute(pulseAttribute('working'))).toBe(true);
    // Shown again with another: the working clock goes on as it was.
    pulses.show(['working', 'waiting']);
    expect(vi.getTimerCount()).toBe(2);
    expect(root.hasAttribute(pulseAttribute('working'))).toBe(true);
    expect(root.hasAttribute(pulseAttribute('broadcast'))).toBe(false);
    vi.advanceTimersByTime(PULSE_PERIODS.working / 2);
    expect(root.hasAttribute(pulseAttribute('working'))).toBe(false);
    pulses.show([]);
    expect(vi.getTimerCount()).toBe(0);
  });
});
