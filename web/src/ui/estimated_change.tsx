// A score before and after a change, as the model estimates it.
import { ArrowRight } from "lucide-react";

import { use_animated_number } from "./use_animated_number";
import "./estimated_change.css";
import { texts } from "./texts";

export interface Change {
  readonly before: number;
  readonly after: number;
  readonly text: string;
  readonly direction: "down" | "up" | "flat";
}

export function estimated_change(before: number, after: number): Change {
  const from = Math.round(before);
  const to = Math.round(after);
  const change = to - from;
  return {
    before: from,
    after: to,
    text: change === 0 ? "0" : change > 0 ? `+${change}` : texts.minus(-change),
    direction: change === 0 ? "flat" : change > 0 ? "up" : "down",
  };
}

export function EstimatedChange({ before, after }: { before: number; after: number }) {
  const change = estimated_change(before, after);
  const shownAfter = Math.round(use_animated_number(change.after, 600));
  return (
    <div className="lm-change" role="group" aria-label={texts.estimatedChange}>
      <span className="lm-change__value lm-engraved">{change.before}</span>
      <ArrowRight className="lm-change__arrow" size={16} aria-hidden="true" />
      <span className="lm-change__value lm-engraved">{shownAfter}</span>
      <span className={`lm-change__delta lm-change__delta--${change.direction}`} data-direction={change.direction}>
        {change.text}
      </span>
      <span className="lm-change__caption lm-muted">{texts.estimateCaption}</span>
    </div>
  );
}
