// Theme application. The themes themselves are not built yet; these hooks are where the page
// entry and the main window apply them, so that callers need not change when they arrive.

// Applies the theme stored under `parlowen.theme` (or the default one) at once. The page
// entry calls it for file manager windows; the main window applies its theme when it mounts.
export function applyStoredTheme(): void {
  // no themes yet
}
