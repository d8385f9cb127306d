import type { ReactNode } from "react";

export function InlineError({ children }: { children: ReactNode }) {
  return (
    <div className="lm-inline-error" role="alert">
      {children}
    </div>
  );
}

export interface EmptyStateProps {
  title: string;
  description?: ReactNode;
  illustration?: ReactNode;
  action?: ReactNode;
}

export function EmptyState({ title, description, illustration, action }: EmptyStateProps) {
  return (
    <section className="lm-empty-state">
      {illustration !== undefined && <div className="lm-empty-state__illustration">{illustration}</div>}
      <h2>{title}</h2>
      {description !== undefined && <p>{description}</p>}
      {action !== undefined && <div className="lm-empty-state__action">{action}</div>}
    </section>
  );
}

export function Skeleton({ width, height }: { width: number | string; height: number | string }) {
  return <div className="lm-skeleton" aria-hidden="true" style={{ width, height }} />;
}

export type BadgeTone = "neutral" | "exposed" | "attention" | "verified" | "protected";

export function Badge({ tone = "neutral", children }: { tone?: BadgeTone; children: ReactNode }) {
  return <span className={`lm-badge lm-badge--${tone}`}>{children}</span>;
}
