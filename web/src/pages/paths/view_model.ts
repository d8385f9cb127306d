// What the exposure paths page shows, worked out without React: each path's heading and the fixes
// that would break it.
import type { IdentityGroup } from "../../contract/records";
import {
  broken_path_ids,
  simulate_fixes,
  type ExposurePath,
  type IdentityModel,
  type Lens,
  type RankedFix,
} from "../../model";
import { texts } from "./texts";

// Only the best-ranked fixes are offered as ways to break a path.
export const OFFERED_FIXES = 25;
export const CHIPS_PER_PATH = 3;

export interface BreakingFix {
  readonly id: string;
  readonly title: string;
  readonly delta: number;
}

// For each path id, the fixes among the first 25 ranked ones that break it on their own, in rank
// order. The ranking simulated every fix already and kept what each breaks; a fix it did not come
// from is simulated here.
export function breaking_fixes(
  identity: IdentityModel,
  fixes: readonly RankedFix[],
  lens: Lens,
): ReadonlyMap<string, readonly BreakingFix[]> {
  const map = new Map<string, BreakingFix[]>();
  for (const fix of fixes.slice(0, OFFERED_FIXES)) {
    const ids =
      broken_path_ids(fix) ?? [...new Set(simulate_fixes(identity, fix.actions, lens).brokenPaths.map((path) => path.id))];
    for (const id of ids) {
      const list = map.get(id);
      const entry = { id: fix.id, title: fix.title, delta: fix.delta };
      if (list === undefined) map.set(id, [entry]);
      else list.push(entry);
    }
  }
  return map;
}

export function path_heading(path: ExposurePath, groups: readonly IdentityGroup[]): string {
  if (path.kind !== "cross_group" || path.groupPair === undefined) return texts.sensitive;
  const name = (id: string) => groups.find((group) => group.id === id)?.name ?? texts.unknownGroup;
  return texts.crossGroup(name(path.groupPair[0]), name(path.groupPair[1]));
}

export function strength_text(path: ExposurePath): string {
  return texts.strength(Math.round(path.strength * 100));
}

export function chips_for(map: ReadonlyMap<string, readonly BreakingFix[]>, path: ExposurePath): readonly BreakingFix[] {
  return (map.get(path.id) ?? []).slice(0, CHIPS_PER_PATH);
}
