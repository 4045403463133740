import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { AutoReconnect, reconnectDelayMs, type ReconnectHooks } from './reconnect';

describe('reconnection delays', () => {
  it.each([
    [1, 2000],
    [2, 4000],
    [3, 8000],
    [4, 15000],
    [39, 15000],
  ])('after failure %i the wait is %i ms', (n, ms) => {
    expect(reconnectDelayMs(n)).toBe(ms);
  });
});

describe('AutoReconnect', () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  // A loop whose connects are answered by `answer` (attempt number → result or thrown text).
  function harness(answer: (n: number) => unknown) {
    const log: string[] = [];
    let n = 0;
    let disposed = false;
    const hooks: ReconnectHooks = {
      begin: (k) => log.push(`begin ${k} @${Date.now()}`),
      connect: async () => {
        const a = answer(++n);
        if (a instanceof Promise) return a;
        if (typeof a === 'string' && a !== 'connected' && a !== 'superseded') throw a;
        return a;
      },
      abandon: () => log.push('abandon'),
      succeeded: () => log.push('succeeded'),
      failed: (e) => log.push(`failed ${String(e)}`),
      stopped: () => log.push('stopped'),
      disposed: () => disposed,
    };
    const loop = new AutoReconnect(hooks);
    return { loop, log, dispose: () => (disposed = true) };
  }

  it('tries at once, then after 2, 4, 8 and 15 s, and stops at the first success', async () => {
    vi.setSystemTime(0);
    const { loop, log } = harness((n) => (n < 6 ? 'connect failed: refused' : 'connected'));
    loop.start();
    await vi.runAllTimersAsync();
    expect(log).toEqual([
      'begin 1 @0',
      'begin 2 @2000',
      'begin 3 @6000',
      'begin 4 @14000',
      'begin 5 @29000',
      'begin 6 @44000',
      'stopped',
      'succeeded',
    ]);
    expect(loop.active).toBe(false);
  });

  it('gives up after the 40th failure and shows that one', async () => {
    const { loop, log } = harness((n) => `connect failed #${n}`);
    loop.start();
    await vi.runAllTimersAsync();
    expect(log.filter((l) => l.startsWith('begin'))).toHaveLength(40);
    expect(log.slice(-2)).toEqual(['stopped', 'failed connect failed #40']);
  });

  it.each([
    'authentication failed (password)',
    'authentication failed (agent: no key accepted)',
    'authentication failed: the server requires more than one sign-in method together (next: password), which this program does not support',
    'HOST_KEY_CHANGED:h:22:ssh-ed25519 SHA256:x',
  ])('never retries after %s', async (text) => {
    const { loop, log } = harness(() => text);
    loop.start();
    await vi.runAllTimersAsync();
    expect(log.map((l) => l.replace(/ @\d+$/, ''))).toEqual(['begin 1', 'stopped', `failed ${text}`]);
  });

  it.each([
    'connect failed: Received SSH_MSG_DISCONNECT: 2 : HOST_KEY_CHANGED:h:22:ssh-ed25519 SHA256:x',
    'connect failed: Received SSH_MSG_DISCONNECT: 2:authentication failed (password)',
  ])('keeps retrying when only a server message says %s', async (spoof) => {
    const { loop, log } = harness((n) => (n === 1 ? spoof : 'connected'));
    loop.start();
    await vi.runAllTimersAsync();
    expect(log.map((l) => l.replace(/ @\d+$/, ''))).toEqual(['begin 1', 'begin 2', 'stopped', 'succeeded']);
  });

  it('does nothing more once stopped while it waits', async () => {
    const { loop, log } = harness(() => 'connect failed');
    loop.start();
    await vi.advanceTimersByTimeAsync(100);
    loop.stop();
    await vi.runAllTimersAsync();
    expect(log.map((l) => l.replace(/ @\d+$/, ''))).toEqual(['begin 1', 'stopped']);
  });

  it('closes what an attempt opened after its run was stopped, and stays silent on a late failure', async () => {
    let release!: (v: unknown) => void;
    const { loop, log } = harness(() => new Promise((r) => (release = r)));
    loop.start();
    loop.stop();
    release('connected');
    await vi.runAllTimersAsync();
    expect(log.map((l) => l.replace(/ @\d+$/, ''))).toEqual(['begin 1', 'stopped', 'abandon']);

    let reject!: (e: unknown) => void;
    const second = harness(() => new Promise((_, j) => (reject = j)));
    second.loop.start();
    second.loop.stop();
    reject('connect failed');
    await vi.runAllTimersAsync();
    expect(second.log.map((l) => l.replace(/ @\d+$/, ''))).toEqual(['begin 1', 'stopped']);
  });

  it('abandons a success that lands after the pane went away, and leaves a superseded one alone', async () => {
    const gone = harness(() => 'connected');
    gone.dispose();
    gone.loop.start();
    await vi.runAllTimersAsync();
    expect(gone.log.at(-1)).toBe('abandon');

    const superseded = harness(() => 'superseded');
    superseded.loop.start();
    await vi.runAllTimersAsync();
    expect(superseded.log.map((l) => l.replace(/ @\d+$/, ''))).toEqual(['begin 1']);
  });

  it('keeps one run at a time and counts afresh in the next run', async () => {
    const { loop, log } = harness((n) => (n === 1 ? 'connect failed' : 'connected'));
    loop.start();
    loop.start();
    await vi.runAllTimersAsync();
    loop.start();
    await vi.runAllTimersAsync();
    expect(log.filter((l) => l.startsWith('begin')).map((l) => l.split(' @')[0])).toEqual(['begin 1', 'begin 2', 'begin 1']);
  });
});
