import type { LiHTMLAttributes, ReactNode } from "react";

import "./figures.css";

export interface Figure {
  value: ReactNode;
  label: string;
  tone?: "exposed" | "verified" | undefined;
}

// The headline figures at the top of a page, four abreast, each a number over what it counts.
export function Figures({ figures }: { figures: readonly Figure[] }) {
  return (
    <ul className="lm-figures">
      {figures.map((figure) => (
        <li key={figure.label} className={`lm-figure${figure.tone ? ` lm-figure--${figure.tone}` : ""}`}>
          <span className="lm-figure__value lm-engraved">{figure.value}</span>
          <span className="lm-muted">{figure.label}</span>
        </li>
      ))}
    </ul>
  );
}

// One item of a page's list of cards (a breach, a removal request, a letter); `exposed` marks the
// one that wants the user's attention.
export function Card({
  exposed = false,
  className,
  ...rest
}: LiHTMLAttributes<HTMLLIElement> & { exposed?: boolean }) {
  const classes = ["lm-card", exposed ? "lm-card--exposed" : "", className ?? ""].filter(Boolean).join(" ");
  return <li {...rest} className={classes} />;
}
