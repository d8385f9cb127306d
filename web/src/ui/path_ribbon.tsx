// An exposure path as a chain: each item, then the link that joins it to the next.
import type { PathDescription } from "../model";
import "./path_ribbon.css";
import { keep_terms_whole } from "./terms_whole";

export interface PathRibbonProps {
  description: PathDescription;
  // Indexes of steps whose link a simulated fix breaks.
  broken?: ReadonlySet<number>;
  compact?: boolean;
}

export function PathRibbon({ description, broken, compact = false }: PathRibbonProps) {
  const first = description.steps[0];
  if (first === undefined) return null;
  return (
    <ol className={`lm-ribbon${compact ? " lm-ribbon--compact" : ""}`} aria-label={description.summary}>
      <li className="lm-ribbon__node">{keep_terms_whole(first.from)}</li>
      {description.steps.map((step, i) => (
        <li key={i} className="lm-ribbon__step">
          <span className={`lm-ribbon__relation${broken?.has(i) === true ? " lm-ribbon__relation--broken" : ""}`}>
            {step.relation}
          </span>
          <span className="lm-ribbon__node">{keep_terms_whole(step.to)}</span>
        </li>
      ))}
    </ol>
  );
}
