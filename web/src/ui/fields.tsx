import { type InputHTMLAttributes, type KeyboardEvent, type ReactNode, useId, useState } from "react";
import { Eye, EyeOff } from "lucide-react";

export interface TextFieldProps extends Omit<InputHTMLAttributes<HTMLInputElement>, "id"> {
  label: string;
  hint?: ReactNode;
  error?: ReactNode;
  trailing?: ReactNode;
}

export function TextField({ label, hint, error, trailing, className, ...input }: TextFieldProps) {
  const id = useId();
  const hintId = `${id}-hint`;
  const errorId = `${id}-error`;
  const described = [hint !== undefined ? hintId : "", error !== undefined ? errorId : ""]
    .filter(Boolean)
    .join(" ");
  return (
    <div className={["lm-field", className ?? ""].filter(Boolean).join(" ")}>
      <label htmlFor={id}>{label}</label>
      <div className="lm-field__control">
        <input
          {...input}
          id={id}
          aria-describedby={described || undefined}
          aria-invalid={error !== undefined || undefined}
        />
        {trailing}
      </div>
      {hint !== undefined && (
        <p className="lm-field__hint" id={hintId}>
          {hint}
        </p>
      )}
      {error !== undefined && (
        <p className="lm-field__error" id={errorId}>
          {error}
        </p>
      )}
    </div>
  );
}

export type PasswordFieldProps = Omit<TextFieldProps, "type" | "trailing">;

export function PasswordField({ hint, onKeyDown, onKeyUp, ...rest }: PasswordFieldProps) {
  const [revealed, setRevealed] = useState(false);
  const [capsLock, setCapsLock] = useState(false);
  const track = (event: KeyboardEvent<HTMLInputElement>) => {
    if (typeof event.getModifierState === "function") setCapsLock(event.getModifierState("CapsLock"));
  };
  return (
    <TextField
      {...rest}
      type={revealed ? "text" : "password"}
      hint={capsLock ? "Caps Lock is on" : hint}
      onKeyDown={(event) => {
        track(event);
        onKeyDown?.(event);
      }}
      onKeyUp={(event) => {
        track(event);
        onKeyUp?.(event);
      }}
      trailing={
        <button
          type="button"
          className="lm-field__reveal"
          aria-label={revealed ? "Hide password" : "Show password"}
          aria-pressed={revealed}
          onClick={() => setRevealed((r) => !r)}
        >
          {revealed ? <EyeOff size={16} aria-hidden="true" /> : <Eye size={16} aria-hidden="true" />}
        </button>
      }
    />
  );
}
