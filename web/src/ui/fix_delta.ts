// A fix's effect on the score as the fix lists and chips show it: "−6" for six points less.
import { texts } from "./texts";

export function fix_delta(delta: number): string {
  return texts.fixDelta(delta);
}
