// The bare page: the pane's own emulator (the same factory, settings and theme) fed straight
// from a program on a pseudo-terminal over a WebSocket, with nothing of the application in
// between. The runner sizes it like the application's pane and drives it through `__bare`.
import { DEFAULT_SETTINGS } from '../../ui/src/store/settings';
import type { Settings } from '../../ui/src/model/records';
import '../../ui/src/terminal/terminal.css';
import { createXtermEmulator } from '../../ui/src/terminal/xterm';

interface Bare {
  // Starts the program; resolves with the moment the request left (performance.now()).
  start(argv: string[]): number;
  // Resolves once the program's output has ended.
  ended: Promise<void>;
  cols: number;
  rows: number;
}

const query = new URLSearchParams(location.search);
const wrap = document.getElementById('wrap')!;
wrap.style.width = `${query.get('w') ?? 800}px`;
wrap.style.height = `${query.get('h') ?? 600}px`;
const settings: Settings = { ...DEFAULT_SETTINGS, cursorBlink: false };

const socket = new WebSocket(`ws://${location.host}/pty`);
socket.binaryType = 'arraybuffer';
const opened = new Promise<void>((res) => socket.addEventListener('open', () => res()));
const send = (message: unknown): void => socket.send(JSON.stringify(message));
const noop = (): void => {};

const emulator = await createXtermEmulator(document.getElementById('term')!, settings, 'midnight', {
  data: (text) => send({ input: text }),
  binary: noop,
  resize: noop,
  selectionChange: noop,
  osc7: noop,
  osc52: noop,
  bell: noop,
  key: () => true,
  link: noop,
});
emulator.fit();
emulator.applySettings(settings);
await opened;

let endOutput = noop;
const ended = new Promise<void>((res) => (endOutput = res));
socket.addEventListener('message', (ev) => {
  if (typeof ev.data === 'string') {
    endOutput();
    return;
  }
  const bytes = new Uint8Array(ev.data as ArrayBuffer);
  emulator.write(bytes, () => send({ ack: bytes.length }));
});

const bare: Bare = {
  start(argv) {
    const at = performance.now();
    send({ start: argv, cols: emulator.cols, rows: emulator.rows });
    return at;
  },
  ended,
  cols: emulator.cols,
  rows: emulator.rows,
};
(window as unknown as { __bare: Bare }).__bare = bare;
emulator.focus();
