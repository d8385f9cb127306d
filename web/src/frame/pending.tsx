// The window body while there is nothing to show yet: the spinning brand mark.
import { useLayoutEffect, useRef } from "react";

import { BrandMark } from "../ui/brand_mark";
import { align_spinners } from "./spin";

export function Pending() {
  const body = useRef<HTMLDivElement>(null);
  useLayoutEffect(() => {
    if (body.current !== null) align_spinners(body.current);
  }, []);
  return (
    <div ref={body} className="lm-body lm-body--centred" aria-busy="true">
      <BrandMark size={40} spinning />
    </div>
  );
}
