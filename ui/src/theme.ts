// Theme application at page start. The file manager window applies the stored theme at once;
// the main window applies the store's theme when it mounts.
import { applyTheme, findTheme, loadThemeId } from './themes';

// Applies the theme stored under `parlowen.theme`, or the default one.
export function applyStoredTheme(): void {
  applyTheme(findTheme(loadThemeId()));
}
