import { describe, expect, it } from 'vitest';
import { appStore } from '../store/appStore';
import { resolveShortcut, resolveTerminalShortcut, runShortcutAction } from './index';

const ctrlB = { key: 'b', code: 'KeyB', ctrlKey: true, metaKey: false, altKey: false, shiftKey: false };

describe('shortcuts on the page store', () => {
  it('reads the bindings afresh at every press and runs actions on the store', () => {
    expect(resolveShortcut(ctrlB)).toBe('toggleSidebar');
    appStore.getState().updateSettings({ keybinds: { toggleSidebar: '' } });
    expect(resolveShortcut(ctrlB)).toBeNull();
    appStore.getState().updateSettings({ keybinds: { splitDown: 'ctrl+b' } });
    expect(resolveTerminalShortcut(ctrlB)).toBe('splitDown');

    const mode = appStore.getState().sidebarMode;
    runShortcutAction('toggleSidebar');
    expect(appStore.getState().sidebarMode).not.toBe(mode);
  });
});
