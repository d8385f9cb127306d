// What the fixes page shows and does, worked out without React: the selection, the simulation of
// the selected fixes together, starting them, and how far each started fix has come.
import type { Action, Scan } from "../../contract/records";
import { instant } from "../../ui/base/format";
import { simulate_fixes, type GraphAction, type IdentityModel, type RankedFix, type Simulation } from "../../model";
import type { Progress } from "./texts";

// The selection the page opens with: the fix named in the address, if any. A fix that is no longer
// among the ranked ones stays in the set but is never shown, simulated or started.
export function initial_selection(search: URLSearchParams): ReadonlySet<string> {
  const id = search.get("select");
  return new Set(id === null || id === "" ? [] : [id]);
}

export function toggle(selection: ReadonlySet<string>, id: string): ReadonlySet<string> {
  const next = new Set(selection);
  if (!next.delete(id)) next.add(id);
  return next;
}

// The ranked fixes that are selected, in rank order.
export function selected_fixes(ranked: readonly RankedFix[], selection: ReadonlySet<string>): readonly RankedFix[] {
  return ranked.filter((fix) => selection.has(fix.id));
}

export function selection_actions(fixes: readonly RankedFix[]): readonly GraphAction[] {
  return fixes.flatMap((fix) => fix.actions);
}

export interface Outcome {
  readonly broken: number;
  readonly weakened: number;
  // Each link once, however many of the selected fixes change it.
  readonly changedLinks: number;
}

export function simulate_selection(identity: IdentityModel, fixes: readonly RankedFix[]): Simulation {
  return simulate_fixes(identity, selection_actions(fixes), "persistent");
}

// Whether the paths a selection breaks leave the rounded score as it was: the score combines
// only the strongest paths of each pair of groups and each sensitive detail, and a detail that is
// public by itself keeps its share whatever else is hidden.
export function score_holds(simulation: Simulation): boolean {
  return simulation.brokenPaths.length > 0 && simulation.delta === 0;
}

// The same for one ranked fix: it is listed for the paths it breaks, but moves the score by less
// than a point.
export function barely_moves(fix: RankedFix): boolean {
  return fix.pathsBroken > 0 && fix.delta === 0;
}

export function outcome(simulation: Simulation): Outcome {
  return {
    broken: simulation.brokenPaths.length,
    weakened: simulation.weakenedPaths.length,
    changedLinks: new Set(simulation.changedEdgeIds).size,
  };
}

// The service takes 0 to 100 points; a fix can be listed for the paths it breaks while its delta
// is 0 or, when removing an item drops a weak pair of groups, below it.
export function start_body(fix: RankedFix) {
  return {
    fixId: fix.id,
    kind: fix.kind,
    title: fix.title,
    estimatedDelta: Math.min(100, Math.max(0, Math.round(fix.delta))),
  };
}

export interface StartResult {
  // The fixes the service took, in the order they were sent.
  readonly started: readonly string[];
  readonly error?: unknown;
}

// One fix after another, stopping at the first refusal. What was started stays started: the
// caller drops those from the selection either way, so trying again does not start them twice.
export async function start_fixes(
  fixes: readonly RankedFix[],
  send: (body: ReturnType<typeof start_body>) => Promise<unknown>,
): Promise<StartResult> {
  const started: string[] = [];
  for (const fix of fixes) {
    try {
      await send(start_body(fix));
    } catch (error) {
      return { started, error };
    }
    started.push(fix.id);
  }
  return { started };
}

export function without(selection: ReadonlySet<string>, ids: readonly string[]): ReadonlySet<string> {
  const next = new Set(selection);
  for (const id of ids) next.delete(id);
  return next;
}

// A completed fix waits for a scan that finished after it was marked done; that scan either no
// longer finds what the fix was about (its fix is no longer a candidate) or still does.
export function action_progress(
  action: Pick<Action, "fixId" | "updatedAt">,
  scan: Pick<Scan, "status" | "finishedAt"> | null | undefined,
  candidateIds: ReadonlySet<string>,
): Progress {
  const finished = scan?.status === "completed" ? instant(scan.finishedAt) : null;
  const updated = instant(action.updatedAt);
  if (finished === null || updated === null || finished <= updated) return "waiting";
  return candidateIds.has(action.fixId) ? "still_found" : "confirmed";
}

export function in_progress_actions(actions: readonly Action[]): readonly Action[] {
  return actions.filter((action) => action.status === "in_progress");
}

export const DONE_SHOWN = 10;

// The ten completed fixes marked done most recently, newest first (the service lists actions
// oldest first, so its first ten would be the oldest).
export function done_actions(actions: readonly Action[]): readonly Action[] {
  return actions
    .filter((action) => action.status === "completed")
    .map((action, index) => ({ action, index, at: instant(action.updatedAt) ?? -Infinity }))
    .sort((a, b) => b.at - a.at || b.index - a.index)
    .slice(0, DONE_SHOWN)
    .map((entry) => entry.action);
}
