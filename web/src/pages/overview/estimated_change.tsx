// A score before and after a change, as the model estimates it.
import { ArrowRight } from "lucide-react";

import { texts } from "./texts";
import { use_animated_number } from "./use_animated_number";
import { estimated_change } from "./view_model";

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
