import type { ButtonHTMLAttributes, ReactNode } from "react";

import { BrandMark } from "./brand_mark";

export interface ButtonProps extends ButtonHTMLAttributes<HTMLButtonElement> {
  variant?: "secondary" | "primary" | "ghost" | "danger";
  size?: "regular" | "small";
  loading?: boolean;
  // Off where the page shows the same work's spinner beside the button with what it is doing:
  // the button stays busy and disabled, and one spinner says it once.
  spinner?: boolean;
  children?: ReactNode;
}

export function Button({
  variant = "secondary",
  size = "regular",
  loading = false,
  spinner = true,
  disabled,
  type = "button",
  className,
  children,
  ...rest
}: ButtonProps) {
  const classes = ["lm-button", `lm-button--${variant}`, `lm-button--${size}`, className ?? ""]
    .filter(Boolean)
    .join(" ");
  return (
    <button
      {...rest}
      type={type}
      className={classes}
      disabled={disabled === true || loading}
      aria-busy={loading || undefined}
    >
      {loading && spinner && <BrandMark size={16} spinning decorative />}
      {children}
    </button>
  );
}
