// A label names its field's first control: the control is given `fallbackId` when it has no id
// of its own, so that screen readers and look-ups by label find the field by its text.
import { Children, cloneElement, isValidElement, type ReactElement, type ReactNode } from 'react';

export function tieFirstControl(
  children: ReactNode,
  fallbackId: string,
): { id: string | undefined; control: ReactNode; rest: ReactNode[] } {
  const [first, ...rest] = Children.toArray(children);
  if (!isValidElement(first)) return { id: undefined, control: first, rest };
  const element = first as ReactElement<{ id?: string }>;
  const id = element.props.id ?? fallbackId;
  return { id, control: cloneElement(element, { id }), rest };
}
