// The window body while there is nothing to show yet: the spinning brand mark.
import { BrandMark } from "../ui/brand_mark";

export function Pending() {
  return (
    <div className="lm-body lm-body--centred" aria-busy="true">
      <BrandMark size={40} spinning />
    </div>
  );
}
