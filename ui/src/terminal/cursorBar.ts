// The blinking bar cursor of the DOM renderer, drawn as a background in xterm's own look.
//
// Why: xterm draws its bar as an inset box shadow. Blinking it by taking the shadow away had the
// web view lay the cursor's whole row out again and repaint all of it at every flip (a change of
// box shadow counts as a change of the row's overflow), several times the cost of the flip
// itself. A background paints the same strip below the text and changes without any layout, so
// terminal.css draws the blinking bar as one, from the custom properties this keeps set on the
// terminal's element. Their values come from xterm's own rule, through a hidden element that the
// rule matches: the bar's width and the terminal's current cursor colour, which a program may
// change (OSC 12) as well as the theme.

export const CURSOR_BAR = {
  color: '--cursor-bar-color',
  width: '--cursor-bar-width',
} as const;

export interface BarLook {
  color: string;
  width: string;
}

// The bar in a computed `box-shadow` such as "rgb(122, 162, 247) 1px 0px 0px 0px inset": its
// colour and its horizontal offset, which is the bar's width. Null for anything else.
export function barFromShadow(shadow: string): BarLook | null {
  const color = /(?:rgba?|hsla?|color|oklch|oklab|lab|lch)\([^)]*\)|#[0-9a-f]{3,8}\b|\b[a-z]+\b(?<!inset)/i.exec(shadow);
  if (!color) return null;
  const rest = shadow.slice(0, color.index) + shadow.slice(color.index + color[0].length);
  const width = /(-?\d+(?:\.\d+)?)px/.exec(rest);
  if (!width || !/\binset\b/.test(rest) || Number(width[1]) <= 0) return null;
  return { color: color[0], width: `${width[1]}px` };
}

export interface CursorBar {
  // Sets the properties to what xterm's rule says now, when they differ.
  sync(): void;
  dispose(): void;
}

// `terminal`: the emulator's root element, the one xterm scopes its rules to.
export function followCursorBar(terminal: HTMLElement): CursorBar {
  const doc = terminal.ownerDocument;
  const probe = doc.createElement('div');
  probe.className = 'xterm-rows';
  probe.style.display = 'none';
  probe.setAttribute('aria-hidden', 'true');
  const bar = doc.createElement('span');
  bar.className = 'xterm-cursor xterm-cursor-bar';
  probe.append(bar);
  terminal.append(probe);
  let last = '';
  return {
    sync() {
      const shadow = doc.defaultView?.getComputedStyle(bar).boxShadow ?? '';
      if (shadow === last) return;
      last = shadow;
      const look = barFromShadow(shadow);
      if (!look) {
        terminal.style.removeProperty(CURSOR_BAR.color);
        terminal.style.removeProperty(CURSOR_BAR.width);
        return;
      }
      terminal.style.setProperty(CURSOR_BAR.color, look.color);
      terminal.style.setProperty(CURSOR_BAR.width, look.width);
    },
    dispose() {
      probe.remove();
    },
  };
}
