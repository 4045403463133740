// @vitest-environment jsdom
import { act } from 'react';
import { createRoot } from 'react-dom/client';
import { afterEach, describe, expect, it } from 'vitest';
import { appStore } from '../store/appStore';
import type { PaneController } from './controller';
import { ErrorCard } from './ConnectionCards';

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

const container = document.createElement('div');
document.body.append(container);
const root = createRoot(container);
afterEach(() => act(() => root.render(null)));

describe('the error card', () => {
  it('shows the control characters of a failure as text and keeps its line breaks', () => {
    appStore.getState().setLocale('en');
    const ctrl = {} as PaneController;
    const error = 'connect failed: Received SSH_MSG_DISCONNECT: 2:EVIL \x1b]52;c;UFdORUQ=\x07\u009b2J\r\nnext line';
    act(() => root.render(<ErrorCard ctrl={ctrl} status="error" error={error} />));
    expect(container.querySelector('.card-error')?.textContent).toBe(
      'connect failed: Received SSH_MSG_DISCONNECT: 2:EVIL \\033]52;c;UFdORUQ=\\007\\302\\2332J\nnext line',
    );
  });
});
