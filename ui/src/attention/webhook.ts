// The webhook batch: lines that any pane queues within 15 s of the batch's first line go out
// together in one post, so several agents stopping at once make one message, not a burst.
import { backend } from '../bridge/backend';
import { ATTENTION } from './detect';

export function createWebhookBatch(send: (url: string, text: string) => Promise<unknown>) {
  let lines: string[] = [];
  let url = '';
  let timer: ReturnType<typeof setTimeout> | null = null;

  function flush(): void {
    const text = lines.join('\n');
    lines = [];
    timer = null;
    // A failed post is dropped: the lines described a moment that has passed.
    send(url, text).catch(() => {});
  }

  function queueWebhookLine(target: string, line: string): void {
    url = target;
    lines.push(line);
    timer ??= setTimeout(flush, ATTENTION.webhookBatchMs);
  }

  return { queueWebhookLine };
}

export const { queueWebhookLine } = createWebhookBatch((url, text) => backend.sendWebhook(url, text));
