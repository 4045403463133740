// The small controls the settings sections are built of: a group heading, a labelled row, a
// check box, a slider with its value and a hint line.
import { Children, cloneElement, isValidElement, useId, type ReactElement, type ReactNode } from 'react';

export function Group({ title, children }: { title: string; children: ReactNode }) {
  return (
    <section className="set-group">
      <h3>{title}</h3>
      {children}
    </section>
  );
}

// The label names the row's first control (it is given the label's id when it has none), so
// that screen readers and label look-ups find the field by its text.
export function Row({ label, children, name }: { label: string; children: ReactNode; name?: string }) {
  const ownId = useId();
  const [first, ...rest] = Children.toArray(children);
  let control: ReactNode = first;
  let id: string | undefined;
  if (isValidElement(first)) {
    const element = first as ReactElement<{ id?: string }>;
    id = element.props.id ?? ownId;
    control = cloneElement(element, { id });
  }
  return (
    <div className="set-row" data-setting={name}>
      <label className="set-label" htmlFor={id}>
        {label}
      </label>
      <div className="set-control">
        {control}
        {rest}
      </div>
    </div>
  );
}

export interface CheckProps {
  label: string;
  checked: boolean;
  onChange: (checked: boolean) => void;
  disabled?: boolean;
  name?: string;
}

export function Check({ label, checked, onChange, disabled, name }: CheckProps) {
  return (
    <label className={`set-check${disabled ? ' disabled' : ''}`} data-setting={name}>
      <input type="checkbox" checked={checked} disabled={disabled} onChange={(e) => onChange(e.target.checked)} />
      <span>{label}</span>
    </label>
  );
}

export interface SliderProps {
  label: string;
  name: string;
  value: number;
  min: number;
  max: number;
  step: number;
  shown: string;
  onChange: (value: number) => void;
}

export function Slider({ label, name, value, min, max, step, shown, onChange }: SliderProps) {
  return (
    <Row label={label} name={name}>
      <input
        type="range"
        name={name}
        min={min}
        max={max}
        step={step}
        value={value}
        onChange={(e) => onChange(Number(e.target.value))}
      />
      <span className="set-value">{shown}</span>
    </Row>
  );
}

export const Hint = ({ children }: { children: ReactNode }) => <div className="set-hint">{children}</div>;
