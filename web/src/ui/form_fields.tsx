// A choice from a list and a text of several lines, labelled like TextField.
import { type ReactNode, type SelectHTMLAttributes, type TextareaHTMLAttributes, useId } from "react";

import "./form_fields.css";

export interface SelectFieldProps<T extends string>
  extends Omit<SelectHTMLAttributes<HTMLSelectElement>, "id" | "value" | "onChange"> {
  label: string;
  value: T;
  options: readonly { value: T; label: string }[];
  onChange: (value: T) => void;
}

export function SelectField<T extends string>({ label, value, options, onChange, className, ...select }: SelectFieldProps<T>) {
  const id = useId();
  return (
    <div className={["lm-field", className ?? ""].filter(Boolean).join(" ")}>
      <label htmlFor={id}>{label}</label>
      <div className="lm-field__control">
        <select {...select} id={id} className="lm-field__select" value={value} onChange={(e) => onChange(e.target.value as T)}>
          {options.map((option) => (
            <option key={option.value} value={option.value}>
              {option.label}
            </option>
          ))}
        </select>
      </div>
    </div>
  );
}

export interface TextAreaFieldProps extends Omit<TextareaHTMLAttributes<HTMLTextAreaElement>, "id"> {
  label: string;
  hint?: ReactNode;
}

export function TextAreaField({ label, hint, className, ...area }: TextAreaFieldProps) {
  const id = useId();
  return (
    <div className={["lm-field", className ?? ""].filter(Boolean).join(" ")}>
      <label htmlFor={id}>{label}</label>
      <div className="lm-field__control">
        <textarea {...area} id={id} className="lm-field__area" aria-describedby={hint !== undefined ? `${id}-hint` : undefined} />
      </div>
      {hint !== undefined && (
        <p className="lm-field__hint" id={`${id}-hint`}>
          {hint}
        </p>
      )}
    </div>
  );
}
