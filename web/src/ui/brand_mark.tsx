// The brand mark, also the interface's only loading indicator (spinning).
const found = import.meta.glob<string>("../assets/lumarth-mark.png", {
  eager: true,
  query: "?url",
  import: "default",
});
// The picture is made apart from the code; until it is in the tree the mark is an empty box of
// the same size, so layouts and names stay the same either way.
const MARK_URL: string | undefined = Object.values(found)[0];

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
  const style = { width: size, height: size };
  if (MARK_URL === undefined) {
    return decorative ? (
      <span className={classes} style={style} aria-hidden="true" />
    ) : (
      <span className={classes} style={style} role="img" aria-label="Lumarth" />
    );
  }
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
