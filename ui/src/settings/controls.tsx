// The small controls the settings sections are built of: a group heading, a labelled row, a
// check box, a slider with its value and a hint line.
import type { ReactNode } from 'react';

export function Group({ title, children }: { title: string; children: ReactNode }) {
  return (
    <section className="set-group">
      <h3>{title}</h3>
      {children}
    </section>
  );
}

export function Row({ label, children, name }: { label: string; children: ReactNode; name?: string }) {
  return (
    <div className="set-row" data-setting={name}>
      <span className="set-label">{label}</span>
      <div className="set-control">{children}</div>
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
