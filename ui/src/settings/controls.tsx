// The small controls the settings sections are built of: a group heading, a labelled row, a
// check box, a slider with its value and a hint line.
import { useId, type ReactNode } from 'react';
import { tieFirstControl } from '../lib/tiedLabel';

export function Group({ title, children }: { title: string; children: ReactNode }) {
  return (
    <section className="set-group">
      <h3>{title}</h3>
      {children}
    </section>
  );
}

// The label is tied to the row's first control (see tieFirstControl).
export function Row({ label, children, name }: { label: string; children: ReactNode; name?: string }) {
  const { id, control, rest } = tieFirstControl(children, useId());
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
