// A fix's effect on the score as the fix lists and chips show it: "−6" for six points less. A fix
// is listed for the paths it breaks even when the score moves by less than a point (other paths
// still reach the same identities and details); "−0" would read as if it did nothing, so it
// shows "−<1".
import { texts } from "./texts";

export function fix_delta(delta: number): string {
  return texts.fixDelta(delta);
}
