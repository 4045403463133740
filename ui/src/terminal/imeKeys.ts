// Enter and Escape belong to the input method while a composition is under way.
export const composing = (e: { nativeEvent: KeyboardEvent }): boolean =>
  e.nativeEvent.isComposing || e.nativeEvent.keyCode === 229;
