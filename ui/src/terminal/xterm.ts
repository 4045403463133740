// The pane's emulator: xterm with fitting, search, serialisation, Unicode 11 widths, link
// detection and, on real graphics hardware, the WebGL renderer.
import { FitAddon } from '@xterm/addon-fit';
import { SearchAddon } from '@xterm/addon-search';
import { SerializeAddon } from '@xterm/addon-serialize';
import { Unicode11Addon } from '@xterm/addon-unicode11';
import { WebLinksAddon } from '@xterm/addon-web-links';
import { Terminal, type ITerminalOptions } from '@xterm/xterm';
import '@xterm/xterm/css/xterm.css';
import { DEFAULT_WORD_SEPARATOR } from '../bridge/backend';
import { DEFAULT_LOCALE, type Locale } from '../i18n/locale';
import { findTheme, terminalFontFamily } from '../themes';
import { followCursorBar } from './cursorBar';
import { CursorBlink } from './cursorBlink';
import type { Emulator, EmulatorFactory } from './emulator';
import { loadFontFace } from './fonts';
import { loadGpuRenderer } from './gpuRenderer';

type CursorStyle = NonNullable<ITerminalOptions['cursorStyle']>;
const CURSOR_STYLES: readonly string[] = ['block', 'underline', 'bar'];
const cursorStyle = (v: string | undefined): CursorStyle | undefined =>
  v && CURSOR_STYLES.includes(v) ? (v as CursorStyle) : undefined;

const DEFAULTS = { font: 'JetBrains Mono', fontSize: 14, lineHeight: 1, scrollback: 10000 } as const;

export const createXtermEmulator: EmulatorFactory = async (host, settings, themeId, handlers, locale = DEFAULT_LOCALE) => {
  const fontSize = settings.fontSize || DEFAULTS.fontSize;
  const font = settings.font || DEFAULTS.font;
  await loadFontFace(font, fontSize);
  // The stack is made of both: the chosen font, and the language's CJK faces behind it.
  let currentFont: string = font;
  let currentLocale: Locale = locale;

  const term = new Terminal({
    fontFamily: terminalFontFamily(font, locale),
    fontSize,
    lineHeight: settings.lineHeight || DEFAULTS.lineHeight,
    letterSpacing: settings.letterSpacing ?? 0,
    scrollback: settings.scrollback || DEFAULTS.scrollback,
    cursorStyle: cursorStyle(settings.cursorStyle) ?? 'bar',
    cursorBlink: settings.cursorBlink ?? true,
    wordSeparator: settings.wordSeparator ?? DEFAULT_WORD_SEPARATOR,
    theme: { ...findTheme(themeId).xterm },
    allowProposedApi: true,
    macOptionIsMeta: true,
    // OSC 8 hyperlinks; the handler lets only safe schemes through.
    linkHandler: { activate: (e, uri) => handlers.link(e, uri), allowNonHttpProtocols: true },
  });
  const fit = new FitAddon();
  const search = new SearchAddon();
  const serializer = new SerializeAddon();
  term.loadAddon(fit);
  term.loadAddon(search);
  term.loadAddon(serializer);
  term.loadAddon(new Unicode11Addon());
  term.unicode.activeVersion = '11';
  term.loadAddon(new WebLinksAddon((e, uri) => handlers.link(e, uri)));
  term.open(host);
  const gpu = loadGpuRenderer(term);
  // The DOM renderer's cursor blinks by the page's clock, not by xterm's CSS animation.
  const bar = gpu || !term.element ? null : followCursorBar(term.element);
  const blink = gpu
    ? null
    : new CursorBlink(
        () => term.element?.querySelector('.xterm-screen .xterm-rows .xterm-cursor'),
        () => term.options.cursorBlink === true,
        () => bar?.sync(),
      );
  if (blink) {
    term.textarea?.addEventListener('focus', () => blink.setFocused(true));
    term.textarea?.addEventListener('blur', () => blink.setFocused(false));
    term.onCursorMove(() => blink.restart());
  }

  term.onData((d) => {
    blink?.restart();
    handlers.data(d);
  });
  term.onBinary((d) => handlers.binary(d));
  term.onResize(({ cols, rows }) => handlers.resize(cols, rows));
  term.onSelectionChange(() => handlers.selectionChange());
  term.onBell(() => handlers.bell());
  // Consumed whatever they hold: neither report is for the emulator's own handling.
  term.parser.registerOscHandler(7, (d) => {
    handlers.osc7(d);
    return true;
  });
  term.parser.registerOscHandler(52, (d) => {
    handlers.osc52(d);
    return true;
  });
  term.attachCustomKeyEventHandler((e) => handlers.key(e));

  let disposed = false;
  let fontGeneration = 0;

  // xterm pauses its renderer while the terminal is out of view and resumes it when its own
  // visibility observer says so. A resize in between (a tab just shown that must make room
  // for the quick-reply bar) leaves its viewport measured for the old size, and the view then
  // slides up by the rows it lost, hiding the newest lines. So a fit waits until the renderer
  // runs again: this observer, made after xterm's, hears of the change after it.
  let inView = true;
  let fitWhenInView = false;
  const screenElement = host.querySelector('.xterm-screen') ?? host;
  const visibility = new IntersectionObserver(
    (entries) => {
      inView = entries[entries.length - 1].isIntersecting;
      if (inView && fitWhenInView) {
        fitWhenInView = false;
        doFit();
      }
    },
    { threshold: 0 },
  );
  visibility.observe(screenElement);

  const doFit = (): boolean => {
    if (disposed || host.clientHeight <= 0) return false;
    if (!inView) {
      fitWhenInView = true;
      return true;
    }
    try {
      fit.fit();
    } catch {
      return false; // not measurable yet
    }
    return true;
  };

  const emulator: Emulator = {
    get cols() {
      return term.cols;
    },
    get rows() {
      return term.rows;
    },
    write: (bytes, parsed) => term.write(bytes, parsed),
    writeText: (text, parsed) => term.write(text, parsed),
    fit: doFit,
    focus: () => term.focus(),
    paste: (text) => term.paste(text),
    getSelection: () => term.getSelection(),
    clearSelection: () => term.clearSelection(),
    selectAll: () => term.selectAll(),
    clear: () => term.clear(),
    altScreen: () => term.buffer.active.type === 'alternate',
    mouseReporting: () => term.modes.mouseTrackingMode !== 'none',
    serialize: (scrollback) => serializer.serialize({ scrollback }),
    findNext: (text, incremental) => void search.findNext(text, { incremental }),
    findPrevious: (text) => void search.findPrevious(text),
    applySettings(s) {
      const o = term.options;
      if (s.fontSize) o.fontSize = s.fontSize;
      if (s.lineHeight) o.lineHeight = s.lineHeight;
      if (s.scrollback) o.scrollback = s.scrollback;
      const cs = cursorStyle(s.cursorStyle);
      if (cs) o.cursorStyle = cs;
      if (s.letterSpacing !== undefined) o.letterSpacing = s.letterSpacing;
      if (s.cursorBlink !== undefined) {
        o.cursorBlink = s.cursorBlink;
        blink?.restart();
      }
      if (s.wordSeparator !== undefined) o.wordSeparator = s.wordSeparator;
      if (s.termPadBottom !== undefined) {
        document.documentElement.style.setProperty('--term-pad-bottom', `${s.termPadBottom}px`);
      }
      const redraw = (): void => {
        if (disposed) return;
        doFit();
        term.refresh(0, term.rows - 1);
      };
      if (s.font) {
        // The face is switched once it has loaded, so its cells are measured with it.
        const next = s.font;
        const generation = ++fontGeneration;
        void loadFontFace(next, s.fontSize || o.fontSize || DEFAULTS.fontSize).then(() => {
          if (disposed || generation !== fontGeneration) return;
          currentFont = next;
          o.fontFamily = terminalFontFamily(currentFont, currentLocale);
          redraw();
        });
      }
      redraw();
    },
    setLocale(next) {
      if (disposed || next === currentLocale) return;
      currentLocale = next;
      term.options.fontFamily = terminalFontFamily(currentFont, currentLocale);
      doFit();
      term.refresh(0, term.rows - 1);
    },
    setTheme: (id) => {
      term.options.theme = { ...findTheme(id).xterm };
      bar?.sync();
    },
    dispose() {
      disposed = true;
      blink?.dispose();
      bar?.dispose();
      visibility.disconnect();
      gpu?.dispose();
      term.dispose();
    },
  };
  return emulator;
};
