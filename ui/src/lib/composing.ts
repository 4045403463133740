// Enter and Escape belong to the input method while a composition is under way: the key event
// says so, or (where the web view does not) its key code 229 does.
export const isComposing = (e: { isComposing?: boolean; keyCode?: number }): boolean =>
  e.isComposing === true || e.keyCode === 229;
