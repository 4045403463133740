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
import { applyStoredTheme } from './themes';
import './styles.css';

paintStoredBackground(document.documentElement);
// Before anything mounts, so that the first paint already has the language's glyph forms.
applyPageLanguage(loadLocale());
const serverId = sftpServerId(window.location.search);
if (serverId !== null) applyStoredTheme();
else startPulses(document.documentElement);

createRoot(document.getElementById('root')!).render(
  <StrictMode>{serverId !== null ? <SftpWindow serverId={serverId} /> : <App />}</StrictMode>,
);
