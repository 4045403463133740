// @vitest-environment jsdom
import { act } from 'react';
import { createRoot } from 'react-dom/client';
import { afterAll, describe, expect, it } from 'vitest';
import { appStore } from './appStore';
import { useTranslate } from './useTranslate';

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

function Label() {
  const t = useTranslate();
  return <span id="label">{t('sftp.items', { n: 2 })}</span>;
}

describe('useTranslate', () => {
  const container = document.createElement('div');
  document.body.append(container);
  const root = createRoot(container);
  afterAll(() => act(() => root.render(null)));

  it('follows the store language and shows the texts again when it changes', () => {
    expect(appStore.getState().locale).toBe('ko');
    act(() => root.render(<Label />));
    expect(container.textContent).toBe('항목 2개');
    act(() => appStore.getState().setLocale('en'));
    expect(container.textContent).toBe('2 items');
    expect(localStorage.getItem('parlowen.locale')).toBe('en');
    act(() => appStore.getState().setLocale('ja'));
    expect(container.textContent).toBe('2 項目');
  });
});
