// A text that did not come from the page itself (a failure the back end reports, which may quote
// a server) as the page shows it in a terminal or a card: every control character but the line
// feed, that is C0, DEL and C1, shows as a backslash and the octal value of each of its UTF-8
// bytes, the form the back end gives a server's words ("\033" for ESC), so that nothing in it can
// act on the terminal: no title, clipboard or screen change. A CR LF pair counts as a line feed.
const CONTROLS = /\r\n|[\u0000-\u0009\u000b-\u001f\u007f-\u009f]/g;

const octal = (byte: number): string => `\\${byte.toString(8).padStart(3, '0')}`;

export const showControls = (text: string): string =>
  text.replace(CONTROLS, (c) => {
    if (c === '\r\n') return '\n';
    const code = c.charCodeAt(0);
    return code < 0x80 ? octal(code) : octal(0xc2) + octal(code);
  });
