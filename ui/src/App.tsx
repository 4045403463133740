// Stand-in for the main window until its interface is built: proves the bridge end to end.
// It shows the host's version, answers whether a first command came back, and lists the
// payloads of the events it listens to.
import { useEffect, useState } from 'react';
import { backend } from './bridge/backend';
import { appVersion } from './bridge/host';
import { listen, type Unlisten } from './bridge/transport';

export default function App() {
  const [version, setVersion] = useState('');
  const [status, setStatus] = useState('connecting');
  const [initialCwd, setInitialCwd] = useState('');
  const [openCwd, setOpenCwd] = useState('');
  const [events, setEvents] = useState<string[]>([]);

  useEffect(() => {
    let disposed = false;
    const unlisteners: Unlisten[] = [];
    const keep = (u: Unlisten) => (disposed ? u() : unlisteners.push(u));

    (async () => {
      // Listen first, so that "ready" means events can already arrive.
      keep(await listen('test-ping', (p) => setEvents((list) => [...list, JSON.stringify(p)])));
      keep(await listen('open-cwd', (p) => setOpenCwd(JSON.stringify(p))));
      appVersion().then((v) => !disposed && setVersion(v), () => {});
      const cwd = await backend.takeInitialCwd();
      if (disposed) return;
      setInitialCwd(JSON.stringify(cwd));
      setStatus('ready');
    })().catch((e: unknown) => !disposed && setStatus(`error: ${String(e)}`));

    return () => {
      disposed = true;
      for (const u of unlisteners) u();
    };
  }, []);

  return (
    <main className="shell">
      <h1>
        Parlowen <span id="app-version">{version}</span>
      </h1>
      <dl>
        <dt>bridge</dt>
        <dd id="bridge-status">{status}</dd>
        <dt>initial folder</dt>
        <dd id="initial-cwd">{initialCwd}</dd>
        <dt>open folder</dt>
        <dd id="open-cwd">{openCwd}</dd>
      </dl>
      <ol id="events">
        {events.map((e, i) => (
          <li key={i}>{e}</li>
        ))}
      </ol>
    </main>
  );
}
