// The brand mark, also the interface's only loading indicator (spinning).
import MARK_URL from "../assets/lumarth-mark.png";

export interface BrandMarkProps {
  size?: number;
  spinning?: boolean;
  decorative?: boolean;
  className?: string;
}

export function BrandMark({ size = 24, spinning = false, decorative = false, className }: BrandMarkProps) {
  const classes = ["lm-brand-mark", spinning ? "lm-brand-mark--spinning" : "", className ?? ""]
    .filter(Boolean)
    .join(" ");
  return (
    <img
      className={classes}
      src={MARK_URL}
      width={size}
      height={size}
      alt={decorative ? "" : "Lumarth"}
      draggable={false}
    />
  );
}
