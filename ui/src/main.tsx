// Page entry: paints the stored background, then mounts the main window's interface or, for
// a window opened with `?sftp=<server id>`, the file manager of that server.
import { StrictMode } from 'react';
import { createRoot } from 'react-dom/client';
import App from './App';
import SftpWindow from './SftpWindow';
import { paintStoredBackground, sftpServerId } from './pageStart';
import { loadLocale } from './i18n/locale';
import { applyPageLanguage } from './i18n/pageLanguage';
import { startPulses } from './lib/pulse';
import { appStore } from './store/appStore';
import { shownPulses } from './tabbar/tabState';
import { applyStoredTheme } from './themes';
import './styles.css';

paintStoredBackground(document.documentElement);
// Before anything mounts, so that the first paint already has the language's glyph forms.
applyPageLanguage(loadLocale());
const serverId = sftpServerId(window.location.search);
if (serverId !== null) applyStoredTheme();
else {
  const pulses = startPulses(document.documentElement);
  const sync = (s: ReturnType<typeof appStore.getState>): void => pulses.show(shownPulses(s.tabs, s.broadcast));
  sync(appStore.getState());
  // Only what the marks are made of: the store changes far more often (a sidebar being dragged,
  // a toast).
  appStore.subscribe((s, prev) => {
    if (s.tabs !== prev.tabs || s.broadcast !== prev.broadcast) sync(s);
  });
}

createRoot(document.getElementById('root')!).render(
  <StrictMode>{serverId !== null ? <SftpWindow serverId={serverId} /> : <App />}</StrictMode>,
);
