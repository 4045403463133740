import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { NotificationPermission } from '../bridge/host';
import { createNotifier } from './notify';
import { createWebhookBatch } from './webhook';

beforeEach(() => {
  vi.useFakeTimers();
  vi.setSystemTime(Date.UTC(2025, 0, 1));
});
afterEach(() => vi.useRealTimers());

function notifier(web: NotificationPermission | undefined, host: NotificationPermission, request: NotificationPermission | Error) {
  const log: string[] = [];
  const n = createNotifier({
    now: () => Date.now(),
    webPermission: () => web,
    hostPermission: async () => (log.push('host?'), host),
    requestPermission: async () => {
      log.push('request');
      if (request instanceof Error) throw request;
      return request;
    },
    show: async (title, body) => void log.push(`show ${title}/${body}`),
  });
  return { ...n, log };
}

describe('ensureNotifyPermission', () => {
  it.each([
    ['web view granted', 'granted', 'denied', 'denied', true, []],
    ['default: the host grants', 'default', 'granted', 'denied', true, ['host?']],
    ['default: host not granted, request granted', 'default', 'denied', 'granted', true, ['host?', 'request']],
    ['no Notification API counts as default', undefined, 'granted', 'denied', true, ['host?']],
    ['web view denied: asks once', 'denied', 'granted', 'default', false, ['request']],
    ['a failing request is a refusal', 'denied', 'denied', new Error('no bus'), false, ['request']],
  ] as const)('%s', async (_name, web, host, request, granted, asked) => {
    const n = notifier(web, host, request);
    const [a, b] = await Promise.all([n.ensureNotifyPermission(), n.ensureNotifyPermission()]);
    expect([a, b, await n.ensureNotifyPermission()]).toEqual([granted, granted, granted]);
    expect(n.log).toEqual(asked);
  });
});

describe('notifyDesktop', () => {
  it('drops a repeat of the same key within 10 s; other keys are independent', async () => {
    const n = notifier('granted', 'granted', 'granted');
    await n.notifyDesktop('Waiting for input', 'api', 'wait-p1');
    await n.notifyDesktop('Stalled (2min+ silent)', 'api', 'stall-p1');
    vi.advanceTimersByTime(9999);
    await n.notifyDesktop('Waiting for input', 'api', 'wait-p1');
    vi.advanceTimersByTime(1);
    await n.notifyDesktop('Waiting for input', 'web', 'wait-p1');
    expect(n.log).toEqual(['show Waiting for input/api', 'show Stalled (2min+ silent)/api', 'show Waiting for input/web']);
  });

  it('counts a refused notification for the gap and never asks again', async () => {
    const n = notifier('denied', 'denied', 'denied');
    await n.notifyDesktop('t', 'b', 'wait-p1');
    vi.advanceTimersByTime(60_000);
    await n.notifyDesktop('t', 'b', 'wait-p1');
    expect(n.log).toEqual(['request']);
  });

  it('ignores a failure to show', async () => {
    const n = createNotifier({
      now: () => Date.now(),
      webPermission: () => 'granted',
      hostPermission: async () => 'granted',
      requestPermission: async () => 'granted',
      show: () => Promise.reject(new Error('no service')),
    });
    await expect(n.notifyDesktop('t', 'b', 'k')).resolves.toBeUndefined();
  });
});

describe('queueWebhookLine', () => {
  it('sends the lines queued within 15 s of the first in one post, to the last URL', async () => {
    const posts: [string, string][] = [];
    const { queueWebhookLine } = createWebhookBatch(async (url, text) => void posts.push([url, text]));
    queueWebhookLine('https://a.test/1', '[Parlowen] api — Waiting for input');
    vi.advanceTimersByTime(14_000);
    queueWebhookLine('https://a.test/2', '[Parlowen] web — Stalled (2min+ silent)');
    expect(posts).toEqual([]);
    vi.advanceTimersByTime(1000);
    expect(posts).toEqual([['https://a.test/2', '[Parlowen] api — Waiting for input\n[Parlowen] web — Stalled (2min+ silent)']]);

    queueWebhookLine('https://a.test/2', 'next');
    vi.advanceTimersByTime(15_000);
    expect(posts[1]).toEqual(['https://a.test/2', 'next']);
  });

  it('drops a batch whose post fails and goes on with the next', async () => {
    const send = vi.fn().mockRejectedValueOnce(new Error('webhook: 404')).mockResolvedValue(null);
    const { queueWebhookLine } = createWebhookBatch(send);
    queueWebhookLine('https://a.test', 'one');
    vi.advanceTimersByTime(15_000);
    await Promise.resolve();
    queueWebhookLine('https://a.test', 'two');
    vi.advanceTimersByTime(15_000);
    expect(send.mock.calls).toEqual([
      ['https://a.test', 'one'],
      ['https://a.test', 'two'],
    ]);
  });
});
