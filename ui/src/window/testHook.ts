// Scripted tests against the test host drive the store directly, as they already drive the
// bridge (see bridge/transport.ts). A page of the desktop host, which has the web view's
// message handler, never exposes it.
import { appStore } from '../store/appStore';

interface PageGlobal {
  webkit?: { messageHandlers?: { parlowen?: unknown } };
  __parlowenStore?: typeof appStore;
}

export function exposeStoreToTests(): void {
  const global = window as unknown as PageGlobal;
  if (global.webkit?.messageHandlers?.parlowen) return;
  global.__parlowenStore = appStore;
}
