// For tests of components that talk to the host: every command and host operation the page
// sends is recorded and answered by the test's handler for it (null without one), and no event
// comes. A test file puts it in place of the transport with
//   vi.mock('../bridge/transport', async (orig) => (await import('../bridge/fakeTransport')).fakeTransport(orig));
// (the factory runs before the file's imports, so it loads this module itself).
import type { Args } from './transport';

export const bridge = {
  calls: [] as Array<[string, Args]>,
  handlers: {} as Record<string, (args: Args) => unknown>,
};

// The arguments of every call of `cmd`, in order.
export const sent = (cmd: string): Args[] => bridge.calls.filter(([c]) => c === cmd).map(([, a]) => a);

export async function fakeTransport(original: () => Promise<typeof import('./transport')>) {
  return {
    ...(await original()),
    invoke: async (cmd: string, args: Args = {}) => {
      bridge.calls.push([cmd, args]);
      const handler = bridge.handlers[cmd];
      return handler ? handler(args) : null;
    },
    listen: async () => () => {},
  };
}
