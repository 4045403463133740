import { describe, expect, it } from 'vitest';
import { errorText } from './errorText';

describe('errorText', () => {
  it.each([
    ['a back-end rejection string', 'no such host', 'no such host'],
    ['an Error', new Error('boom'), 'boom'],
    ['a number', 42, '42'],
    ['null', null, 'null'],
  ])('gives the text of %s', (_name, e, text) => {
    expect(errorText(e)).toBe(text);
  });
});
