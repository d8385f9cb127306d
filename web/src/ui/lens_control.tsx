// The observer lens: who is looking decides which links count (casual search, a persistent
// person, a data aggregator). Every page that shows the model's results offers the same choice.
import type { Lens } from "../model";
import { SegmentedControl } from "./choices";
import { LENS_OPTIONS, texts } from "./texts";

export function LensControl({ value, onChange }: { value: Lens; onChange: (lens: Lens) => void }) {
  return <SegmentedControl label={texts.lensLabel} options={LENS_OPTIONS} value={value} onChange={onChange} />;
}
