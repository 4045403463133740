// @vitest-environment jsdom
import { afterEach, describe, expect, it } from 'vitest';
import { barFromShadow, CURSOR_BAR, followCursorBar } from './cursorBar';

describe('the bar in a computed box shadow', () => {
  it.each([
    ['rgb(122, 162, 247) 1px 0px 0px 0px inset', { color: 'rgb(122, 162, 247)', width: '1px' }],
    ['rgba(255, 0, 0, 0.5) 2px 0px 0px 0px inset', { color: 'rgba(255, 0, 0, 0.5)', width: '2px' }],
    ['inset 1.5px 0 0 #7aa2f7', { color: '#7aa2f7', width: '1.5px' }],
    ['1px 0px 0px 0px red inset', { color: 'red', width: '1px' }],
    ['none', null],
    ['', null],
    // Not xterm's bar: an outer shadow, or one without a width.
    ['rgb(1, 2, 3) 1px 0px 0px 0px', null],
    ['rgb(1, 2, 3) 0px 0px 0px 0px inset', null],
  ])('%s', (shadow, look) => {
    expect(barFromShadow(shadow)).toEqual(look);
  });
});

describe('following xterm\'s bar', () => {
  afterEach(() => {
    document.body.replaceChildren();
    document.head.replaceChildren();
  });

  // The terminal's element with a rule of xterm's form scoped to it.
  function terminal(color: string) {
    const style = document.createElement('style');
    style.textContent = `.owner-1 .xterm-rows .xterm-cursor.xterm-cursor-bar { box-shadow: 1px 0 0 ${color} inset; }`;
    document.head.append(style);
    const element = document.createElement('div');
    element.className = 'xterm owner-1';
    document.body.append(element);
    return { element, style };
  }

  it('keeps the properties at the rule\'s colour and width, and leaves nothing behind', () => {
    const { element, style } = terminal('rgb(122, 162, 247)');
    const bar = followCursorBar(element);
    bar.sync();
    expect(element.style.getPropertyValue(CURSOR_BAR.color)).toBe('rgb(122, 162, 247)');
    expect(element.style.getPropertyValue(CURSOR_BAR.width)).toBe('1px');
    // A program set another cursor colour: xterm wrote its rule anew.
    style.textContent = style.textContent!.replace('rgb(122, 162, 247)', 'rgb(255, 0, 0)');
    bar.sync();
    expect(element.style.getPropertyValue(CURSOR_BAR.color)).toBe('rgb(255, 0, 0)');
    // The element the rule styles is not a cursor of the screen's rows.
    expect(element.querySelector('.xterm-screen .xterm-rows .xterm-cursor')).toBeNull();
    bar.dispose();
    expect(element.children).toHaveLength(0);
  });
});
